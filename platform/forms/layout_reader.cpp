// A small lexer and a recursive-descent parser for the layout file. The lexer never throws: a
// bad token comes out as an Invalid token carrying its problem, and the parser reports it only
// when it gets there, so errors come in file order (a duplicate name before a bad character
// that follows it).
#include "platform/forms/layout_reader.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "platform/base/exception.h"

std::string LayoutErrorText(int line, int column, const std::string& problem) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + problem;
}

std::string FoldLayoutName(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; });
  return folded;
}

namespace {

// Objects and collections together; deeper files are refused before they can exhaust the stack.
constexpr int MaxNesting = 64;

std::string NestingProblem() {
  return "nesting deeper than " + std::to_string(MaxNesting) + " levels";
}

// Digit runs stop growing here, far above anything int32 holds, so they never overflow.
constexpr uint64_t SaturatedNumber = uint64_t{1} << 40;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

std::string DescribeCharacter(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte > ' ' && byte < 0x7F) return std::string("'") + c + "'";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  return hex;
}

void AppendUtf8(std::string& text, uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

enum class TTokenKind { EndOfFile, Name, Number, String, Symbol, Invalid };

struct TToken {
  TTokenKind Kind = TTokenKind::EndOfFile;
  // Name: as written; String: decoded; Symbol: the character; Invalid: the problem.
  std::string Text;
  uint64_t Number = 0;  // Number: the magnitude, saturated
  int Line = 1, Column = 1;
};

class TLayoutLexer {
 public:
  explicit TLayoutLexer(std::string_view text) : FText(text) {
    if (FText.substr(0, 3) == "\xEF\xBB\xBF") FPos = 3;  // editors count columns after the BOM
  }

  TToken Next() {
    while (!AtEnd() && IsSpace(Peek())) Step();
    TToken token;
    token.Line = FLine;
    token.Column = FColumn;
    if (AtEnd()) return token;
    char c = Peek();
    if (IsNameStart(c)) return ReadName(token);
    if (IsDigit(c) || c == '$') return ReadNumber(token);
    if (c == '\'' || c == '#') return ReadString(token);
    Step();
    if (std::string_view("=:.,[]<>+-(){}").find(c) != std::string_view::npos) {
      token.Kind = TTokenKind::Symbol;
      token.Text = c;
      return token;
    }
    return Invalid(token, token.Line, token.Column, "unexpected character " + DescribeCharacter(c));
  }

 private:
  bool AtEnd() const { return FPos >= FText.size(); }
  // Past the end this gives '\0', which no character class here accepts; a real NUL byte is
  // still seen, by PeekIs and as an unexpected character.
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
  bool PeekIs(char c) const { return !AtEnd() && FText[FPos] == c; }

  void Step() {
    if (FText[FPos] == '\n') {
      ++FLine;
      FColumn = 1;
    } else {
      ++FColumn;
    }
    ++FPos;
  }

  static TToken Invalid(TToken token, int line, int column, std::string problem) {
    token.Kind = TTokenKind::Invalid;
    token.Text = std::move(problem);
    token.Line = line;
    token.Column = column;
    return token;
  }

  TToken ReadName(TToken token) {
    size_t start = FPos;
    while (IsNameChar(Peek())) Step();
    token.Kind = TTokenKind::Name;
    token.Text = FText.substr(start, FPos - start);
    return token;
  }

  // Reads decimal digits, or hex digits after '$'; false when there are none.
  bool ReadDigits(uint64_t& value) {
    bool hex = PeekIs('$');
    if (hex) Step();
    size_t start = FPos;
    value = 0;
    while (hex ? IsHexDigit(Peek()) : IsDigit(Peek())) {
      value = std::min(value * (hex ? 16 : 10) + DigitValue(Peek()), SaturatedNumber);
      Step();
    }
    return FPos > start;
  }

  TToken ReadNumber(TToken token) {
    bool hex = PeekIs('$');
    if (!ReadDigits(token.Number)) {
      return Invalid(token, token.Line, token.Column, "expected hex digits after '$'");
    }
    if (!hex && PeekIs('.')) {
      return Invalid(token, token.Line, token.Column, "floating-point values are not supported");
    }
    if (IsNameChar(Peek())) return Invalid(token, token.Line, token.Column, "invalid number");
    token.Kind = TTokenKind::Number;
    return token;
  }

  // One string token is a run of quoted parts and #codes with nothing between them:
  // 'a'#13#10'b'. Codes are UTF-16 units, as the form stream writes them; a surrogate pair
  // becomes one character.
  TToken ReadString(TToken token) {
    std::string text;
    uint32_t pendingHigh = 0;  // a high surrogate waiting for its low half
    int pendingLine = 0, pendingColumn = 0;
    auto unpaired = [&](int line, int column) {
      return Invalid(token, line, column, "unpaired surrogate character code");
    };
    for (;;) {
      int line = FLine, column = FColumn;
      if (PeekIs('\'')) {
        if (pendingHigh != 0) return unpaired(pendingLine, pendingColumn);
        Step();
        for (;;) {
          if (AtEnd() || PeekIs('\n') || PeekIs('\r')) {
            return Invalid(token, line, column, "unterminated string");
          }
          char c = Peek();
          Step();
          if (c != '\'') {
            text += c;
          } else if (PeekIs('\'')) {
            text += '\'';
            Step();
          } else {
            break;
          }
        }
      } else if (PeekIs('#')) {
        Step();
        uint64_t code = 0;
        if (!ReadDigits(code)) {
          return Invalid(token, line, column, "expected a character code after '#'");
        }
        if (code > 0x10FFFF) return Invalid(token, line, column, "character code out of range");
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (pendingHigh != 0) return unpaired(pendingLine, pendingColumn);
          pendingHigh = static_cast<uint32_t>(code);
          pendingLine = line;
          pendingColumn = column;
          continue;
        }
        if (code >= 0xDC00 && code <= 0xDFFF) {
          if (pendingHigh == 0) return unpaired(line, column);
          code = 0x10000 + ((pendingHigh - 0xD800) << 10) + (code - 0xDC00);
          pendingHigh = 0;
        } else if (pendingHigh != 0) {
          return unpaired(pendingLine, pendingColumn);
        }
        AppendUtf8(text, static_cast<uint32_t>(code));
      } else {
        break;
      }
    }
    if (pendingHigh != 0) return unpaired(pendingLine, pendingColumn);
    token.Kind = TTokenKind::String;
    token.Text = std::move(text);
    return token;
  }

  std::string_view FText;
  size_t FPos = 0;
  int FLine = 1, FColumn = 1;
};

class TLayoutParser {
 public:
  explicit TLayoutParser(std::string_view text) : FLexer(text) { Advance(); }

  TLayoutNode ReadRoot() {
    RejectInheritedInline();
    if (!IsKeyword("object")) Fail("expected 'object'");
    TLayoutNode root = ReadObject(1);
    if (FToken.Kind != TTokenKind::EndOfFile) {
      FailAt(FToken.Line, FToken.Column, "unexpected text after the last 'end'");
    }
    return root;
  }

 private:
  void Advance() { FToken = FLexer.Next(); }

  bool IsSymbol(char c) const { return FToken.Kind == TTokenKind::Symbol && FToken.Text[0] == c; }

  bool IsKeyword(std::string_view word) const {
    return FToken.Kind == TTokenKind::Name && FoldLayoutName(FToken.Text) == word;
  }

  [[noreturn]] static void FailAt(int line, int column, const std::string& problem) {
    throw Exception(LayoutErrorText(line, column, problem));
  }

  // The current token is not what `expected` names; a bad token reports its own problem.
  [[noreturn]] void Fail(const std::string& expected) const {
    if (FToken.Kind == TTokenKind::Invalid) FailAt(FToken.Line, FToken.Column, FToken.Text);
    if (FToken.Kind == TTokenKind::EndOfFile) {
      FailAt(FToken.Line, FToken.Column, "unexpected end of file, " + expected);
    }
    FailAt(FToken.Line, FToken.Column, expected);
  }

  // Inherited and inline objects need an ancestor layout to merge with; we have none.
  void RejectInheritedInline() const {
    if (IsKeyword("inherited") || IsKeyword("inline")) {
      FailAt(FToken.Line, FToken.Column, "'" + FToken.Text + "' is not supported; use 'object'");
    }
  }

  // The current token is `object`. The header stays on one line, so a missing class name is
  // reported there instead of taking the name of the next line's property.
  TLayoutNode ReadObject(int depth) {
    if (depth > MaxNesting) {
      FailAt(FToken.Line, FToken.Column, NestingProblem());
    }
    TLayoutNode node;
    node.Line = FToken.Line;
    node.Column = FToken.Column;
    Advance();
    if (FToken.Kind != TTokenKind::Name || FToken.Line != node.Line) {
      Fail("expected an object name");
    }
    if (!FObjectNames.insert(FoldLayoutName(FToken.Text)).second) {
      FailAt(FToken.Line, FToken.Column, "duplicate object name '" + FToken.Text + "'");
    }
    node.Name = FToken.Text;
    Advance();
    if (!IsSymbol(':') || FToken.Line != node.Line) Fail("expected ':' after the object name");
    Advance();
    if (FToken.Kind != TTokenKind::Name || FToken.Line != node.Line) Fail("expected a class name");
    node.ClassName = FToken.Text;
    Advance();

    std::unordered_set<std::string> names;
    for (;;) {
      if (IsKeyword("end")) {
        Advance();
        return node;
      }
      if (IsKeyword("object")) {
        node.Children.push_back(ReadObject(depth + 1));
        continue;
      }
      RejectInheritedInline();
      if (FToken.Kind == TTokenKind::Name) {
        // The stream stores an object's properties before its children.
        bool afterChildren = !node.Children.empty();
        node.Properties.push_back(ReadProperty(names, depth, afterChildren));
        continue;
      }
      if (FToken.Kind == TTokenKind::EndOfFile) Fail("expected 'end'");
      Fail(node.Children.empty() ? "expected a property name, 'object' or 'end'"
                                 : "expected 'object' or 'end'");
    }
  }

  // Name ('.' Name)*; the current token is a Name.
  std::string ReadDottedName() {
    std::string name = FToken.Text;
    Advance();
    while (IsSymbol('.')) {
      Advance();
      if (FToken.Kind != TTokenKind::Name) Fail("expected a name after '.'");
      name += '.';
      name += FToken.Text;
      Advance();
    }
    return name;
  }

  TLayoutProperty ReadProperty(std::unordered_set<std::string>& names, int depth,
                               bool afterChildren) {
    TLayoutProperty property;
    property.Line = FToken.Line;
    property.Column = FToken.Column;
    property.Name = ReadDottedName();
    if (afterChildren) {
      FailAt(property.Line, property.Column,
             "property '" + property.Name + "' must come before the nested objects");
    }
    if (!names.insert(FoldLayoutName(property.Name)).second) {
      FailAt(property.Line, property.Column, "duplicate property '" + property.Name + "'");
    }
    if (!IsSymbol('=')) Fail("expected '=' after '" + property.Name + "'");
    Advance();
    property.Value = ReadValue(depth);
    return property;
  }

  TLayoutValue ReadValue(int depth) {
    TLayoutValue value;
    value.Line = FToken.Line;
    value.Column = FToken.Column;
    switch (FToken.Kind) {
      case TTokenKind::Name:
        // A keyword here means the value was left out: "Caption =" and then "end".
        if (IsKeyword("end") || IsKeyword("object")) Fail("expected a value");
        value.Kind = TLayoutValue::TKind::Identifier;
        value.Text = ReadDottedName();
        return value;
      case TTokenKind::Number:
        ReadInteger(value, false);
        return value;
      case TTokenKind::String:
        ReadStringValue(value);
        return value;
      case TTokenKind::Symbol:
        break;
      default:
        Fail("expected a value");
    }
    char symbol = FToken.Text[0];
    switch (symbol) {
      case '-':
      case '+':
        Advance();
        // The sign belongs to the number: "-11", never "- 11".
        if (FToken.Kind != TTokenKind::Number || FToken.Line != value.Line ||
            FToken.Column != value.Column + 1) {
          Fail(std::string("expected a number after '") + symbol + "'");
        }
        ReadInteger(value, symbol == '-');
        return value;
      case '[':
        ReadSet(value);
        return value;
      case '<':
        ReadItems(value, depth + 1);
        return value;
      case '{':
        FailAt(value.Line, value.Column, "binary data is not supported; name the image instead");
      case '(':
        FailAt(value.Line, value.Column, "lists in parentheses are not supported");
      default:
        Fail("expected a value");
    }
  }

  // The current token is the Number, after any sign.
  void ReadInteger(TLayoutValue& value, bool negative) {
    uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (FToken.Number > limit) FailAt(value.Line, value.Column, "integer out of range");
    value.Kind = TLayoutValue::TKind::Integer;
    value.Integer =
        negative ? -static_cast<int64_t>(FToken.Number) : static_cast<int64_t>(FToken.Number);
    Advance();
  }

  // Long strings are split into parts joined by '+', one part a line.
  void ReadStringValue(TLayoutValue& value) {
    value.Kind = TLayoutValue::TKind::String;
    value.Text = FToken.Text;
    Advance();
    while (IsSymbol('+')) {
      Advance();
      if (FToken.Kind != TTokenKind::String) Fail("expected a string after '+'");
      value.Text += FToken.Text;
      Advance();
    }
  }

  // [] or [Name, Name, ...]; the current token is '['.
  void ReadSet(TLayoutValue& value) {
    value.Kind = TLayoutValue::TKind::Set;
    Advance();
    if (IsSymbol(']')) {
      Advance();
      return;
    }
    for (;;) {
      if (FToken.Kind != TTokenKind::Name) {
        Fail(value.Set.empty() ? "expected a set element or ']'" : "expected a set element");
      }
      value.Set.push_back(FToken.Text);
      Advance();
      if (IsSymbol(']')) {
        Advance();
        return;
      }
      if (!IsSymbol(',')) Fail("expected ',' or ']'");
      Advance();
    }
  }

  // < item ... end item ... end >; the current token is '<'. "end>" closes the last item and
  // the collection, being two tokens.
  void ReadItems(TLayoutValue& value, int depth) {
    if (depth > MaxNesting) {
      FailAt(value.Line, value.Column, NestingProblem());
    }
    value.Kind = TLayoutValue::TKind::Items;
    Advance();
    for (;;) {
      if (IsSymbol('>')) {
        Advance();
        return;
      }
      if (!IsKeyword("item")) {
        Fail(FToken.Kind == TTokenKind::EndOfFile ? "expected '>'" : "expected 'item' or '>'");
      }
      Advance();
      std::vector<TLayoutProperty> properties;
      std::unordered_set<std::string> names;
      for (;;) {
        if (IsKeyword("end")) {
          Advance();
          break;
        }
        if (FToken.Kind == TTokenKind::Name && !IsKeyword("object")) {
          properties.push_back(ReadProperty(names, depth, false));
          continue;
        }
        Fail(FToken.Kind == TTokenKind::EndOfFile ? "expected 'end'"
                                                  : "expected a property name or 'end'");
      }
      value.Items.push_back(std::move(properties));
    }
  }

  TLayoutLexer FLexer;
  TToken FToken;
  std::unordered_set<std::string> FObjectNames;  // folded; names are unique in the whole tree
};

}  // namespace

TLayoutNode ReadLayout(std::string_view text) { return TLayoutParser(text).ReadRoot(); }
