#pragma once
// Reads the layout file (the text form of the form stream) into a generic tree of objects and
// their stored properties. What the names mean is left to the code that builds components.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TLayoutProperty;

struct TLayoutValue {
  enum class TKind { Integer, String, Identifier, Set, Items };
  TKind Kind = TKind::Integer;
  int64_t Integer = 0;           // Integer; within int32
  std::string Text;              // String (decoded, UTF-8) or Identifier (as written)
  std::vector<std::string> Set;  // Set: [fsBold, fsItalic]; may be empty
  // Items: one property list per `item`.
  std::vector<std::vector<TLayoutProperty>> Items;
  int Line = 0, Column = 0;  // where the value starts, 1-based
};

struct TLayoutProperty {
  std::string Name;  // may be dotted: Font.Name
  TLayoutValue Value;
  int Line = 0, Column = 0;
};

struct TLayoutNode {
  std::string Name, ClassName;              // object Form1: TForm1
  int Line = 0, Column = 0;                 // of the `object` keyword
  std::vector<TLayoutProperty> Properties;  // in file order
  std::vector<TLayoutNode> Children;        // in file order
};

// Throws Exception, with the message from LayoutErrorText, on the first thing that is wrong.
TLayoutNode ReadLayout(std::string_view text);

// Pascal names are case-insensitive, so Caption and CAPTION are the same property: names that
// fold to the same text (ASCII letters lowered) are one name. Values are kept as written.
std::string FoldLayoutName(std::string_view name);

// "line 3, column 5: <problem>"; columns count bytes from 1.
std::string LayoutErrorText(int line, int column, const std::string& problem);
