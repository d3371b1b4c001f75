/*
 * Checks ReadLayout, which turns layout text into a tree of objects, properties and values, or
 * throws an Exception whose message starts with a line and a column. Dump renders a tree as
 * indented text that carries each element's line:column, so a whole expected layout is compared as
 * one string and a mismatch shows as a readable diff. ErrorOf and ValueOf reduce one call to a
 * message or to a single value, which keeps the string, integer and error cases table-driven. The
 * robustness tests feed prefixes and random mutations of DesignExample through
 * ExpectTreeOrLayoutError, which accepts any tree or any message in the line-and-column format.
 */
#include "platform/forms/layout_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/base/exception.h"

namespace {

// The tree as text, every element with its line:column, so a whole layout is compared in one
// readable diff. Strings are shown decoded between quotes, identifiers bare.
void DumpProperty(const TLayoutProperty& property, const std::string& indent, std::string& out);

std::string Position(int line, int column) {
  return std::to_string(line) + ":" + std::to_string(column);
}

// Each value line begins with the value's own position, which can be on a later line than its
// property. The function takes the property's indent so that a collection's closing '>' lines up
// with its property.
void DumpValue(const TLayoutValue& value, const std::string& indent, std::string& out) {
  out += Position(value.Line, value.Column) + " ";
  switch (value.Kind) {
    case TLayoutValue::TKind::Integer:
      out += std::to_string(value.Integer);
      break;
    case TLayoutValue::TKind::String:
      // The decoded text goes between quotes unescaped, so an embedded quote shows as one
      // character, as in 'crosshair on the picture's 'centre'' below.
      out += "'" + value.Text + "'";
      break;
    case TLayoutValue::TKind::Identifier:
      out += value.Text;
      break;
    case TLayoutValue::TKind::Set:
      out += "[";
      // Elements are joined with ", ", and an empty set prints as [].
      for (size_t i = 0; i < value.Set.size(); ++i) out += (i > 0 ? ", " : "") + value.Set[i];
      out += "]";
      break;
    case TLayoutValue::TKind::Items:
      // Items print no position of their own, since an item holds only properties. Each item's
      // properties sit four spaces past the property's indent and 'item'/'end' sit two past, so
      // nested collections keep stepping right.
      out += "<\n";
      for (const auto& item : value.Items) {
        out += indent + "  item\n";
        for (const auto& property : item) DumpProperty(property, indent + "    ", out);
        out += indent + "  end\n";
      }
      out += indent + ">";
      break;
  }
}

// The line ends after the value, so a collection's last line is its '>'.
void DumpProperty(const TLayoutProperty& property, const std::string& indent, std::string& out) {
  out += indent + Position(property.Line, property.Column) + " " + property.Name + " = ";
  DumpValue(property.Value, indent, out);
  out += "\n";
}

// Properties are printed before children regardless of how the node stores them; the reader
// refuses properties after nested objects, so this order matches the source. The closing 'end'
// carries no position.
void DumpNode(const TLayoutNode& node, const std::string& indent, std::string& out) {
  out += indent + Position(node.Line, node.Column) + " object " + node.Name + ": " +
         node.ClassName + "\n";
  for (const auto& property : node.Properties) DumpProperty(property, indent + "  ", out);
  for (const auto& child : node.Children) DumpNode(child, indent + "  ", out);
  out += indent + "end\n";
}

std::string Dump(const TLayoutNode& node) {
  std::string out;
  DumpNode(node, "", out);
  return out;
}

// The message of the Exception the text raises, or "parsed" when it reads.
std::string ErrorOf(const std::string& text) {
  // Only Exception is caught. Any other exception type escapes and fails the calling test.
  try {
    ReadLayout(text);
    return "parsed";
  } catch (const Exception& e) {
    return e.Message();
  }
}

// A layout with one property, to look at a single value.
TLayoutValue ValueOf(const std::string& source) {
  TLayoutNode node = ReadLayout("object Form1: TForm1\n  Value = " + source + "\nend\n");
  EXPECT_EQ(node.Properties.size(), 1u);
  // at() throws std::out_of_range when nothing was read, which ends the test instead of reading
  // past the end.
  return node.Properties.at(0).Value;
}

// The text starts right after the raw-string opener, so 'object' is at 1:1, and the positions in
// DesignExampleTree count from there.
const char* const DesignExample = R"layout(object Form1: TForm1
  Caption = 'Vizor'
  FormStyle = fsStayOnTop
  OnCreate = FormCreate
  object Panel1: TPanel
    Align = alTop
    object SpeedButton1: TSpeedButton
      Left = 2
      Hint = 'zoom in'
      Glyph = 'zoom_in'
      NumGlyphs = 4
      OnClick = SpeedButton1Click
    end
  end
  object StatusBar1: TStatusBar
    Panels = <
      item
        Text = '1 : 2'
        Width = 35
      end>
  end
end
)layout";

// Expected Dump of DesignExample. Other tests reuse it to show that line endings or a byte-order
// mark leave the tree and every position unchanged.
const char* const DesignExampleTree = R"(1:1 object Form1: TForm1
  2:3 Caption = 2:13 'Vizor'
  3:3 FormStyle = 3:15 fsStayOnTop
  4:3 OnCreate = 4:14 FormCreate
  5:3 object Panel1: TPanel
    6:5 Align = 6:13 alTop
    7:5 object SpeedButton1: TSpeedButton
      8:7 Left = 8:14 2
      9:7 Hint = 9:14 'zoom in'
      10:7 Glyph = 10:15 'zoom_in'
      11:7 NumGlyphs = 11:19 4
      12:7 OnClick = 12:17 SpeedButton1Click
    end
  end
  15:3 object StatusBar1: TStatusBar
    16:5 Panels = 16:14 <
      item
        18:9 Text = 18:16 '1 : 2'
        19:9 Width = 19:17 35
      end
    >
  end
end
)";

// Each value's position points at its first character, e.g. 'Vizor' at 2:13, just after "  Caption
// = ".
TEST(LayoutReader, ReadsTheDesignExample) {
  EXPECT_EQ(Dump(ReadLayout(DesignExample)), DesignExampleTree);
}

// A full form with sets, dotted names, a negative number, an empty set, a string with doubled
// quotes, a collection and a non-visual object.
TEST(LayoutReader, ReadsTheMainWindowLayout) {
  const char* const layout = R"layout(object Form1: TForm1
  Left = 192
  Top = 107
  Width = 273
  Height = 285
  BorderIcons = [biSystemMenu, biMinimize, biMaximize]
  Caption = 'Vizor'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  FormStyle = fsStayOnTop
  OldCreateOrder = False
  OnClose = FormClose
  OnCreate = FormCreate
  OnResize = FormResize
  PixelsPerInch = 96
  TextHeight = 13
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 265
    Height = 25
    Align = alTop
    BevelOuter = bvNone
    TabOrder = 0
    object SpeedButton1: TSpeedButton
      Left = 2
      Top = 2
      Width = 25
      Height = 20
      Hint = 'zoom in'
      Glyph = 'zoom_in'
      NumGlyphs = 4
      ParentShowHint = False
      ShowHint = True
      OnClick = SpeedButton1Click
    end
    object SpeedButton2: TSpeedButton
      Left = 26
      Top = 2
      Width = 25
      Height = 20
      Hint = 'original size'
      Glyph = 'original_size'
      NumGlyphs = 4
      ParentShowHint = False
      ShowHint = True
      OnClick = SpeedButton2Click
    end
    object SpeedButton3: TSpeedButton
      Left = 50
      Top = 2
      Width = 25
      Height = 20
      Hint = 'zoom out'
      Glyph = 'zoom_out'
      NumGlyphs = 4
      ParentShowHint = False
      ShowHint = True
      OnClick = SpeedButton3Click
    end
    object SpeedButton7: TSpeedButton
      Left = 200
      Top = 2
      Width = 25
      Height = 20
      Hint = 'crosshair on the picture''s ''centre'''
      AllowAllUp = True
      GroupIndex = 1
      Caption = '+'
      ParentShowHint = False
      ShowHint = True
      OnClick = SpeedButton7Click
    end
  end
  object StatusBar1: TStatusBar
    Left = 0
    Top = 212
    Width = 265
    Height = 19
    Panels = <
      item
        Text = '1 : 2 '
        Width = 35
      end
      item
        Text = '0;0'
        Width = 60
      end
      item
        Text = '0 0 0'
        Width = 50
      end>
    SimplePanel = False
  end
  object Timer1: TTimer
    Interval = 10
    OnTimer = Timer1Timer
    Left = 232
    Top = 40
  end
end
)layout";
  // Dotted names such as Font.Height stay one property name, 'picture''s' reads as picture's, []
  // becomes an empty set, and -11 is one integer positioned at its sign.
  EXPECT_EQ(Dump(ReadLayout(layout)), R"(1:1 object Form1: TForm1
  2:3 Left = 2:10 192
  3:3 Top = 3:9 107
  4:3 Width = 4:11 273
  5:3 Height = 5:12 285
  6:3 BorderIcons = 6:17 [biSystemMenu, biMinimize, biMaximize]
  7:3 Caption = 7:13 'Vizor'
  8:3 Color = 8:11 clBtnFace
  9:3 Font.Charset = 9:18 DEFAULT_CHARSET
  10:3 Font.Color = 10:16 clWindowText
  11:3 Font.Height = 11:17 -11
  12:3 Font.Name = 12:15 'MS Sans Serif'
  13:3 Font.Style = 13:16 []
  14:3 FormStyle = 14:15 fsStayOnTop
  15:3 OldCreateOrder = 15:20 False
  16:3 OnClose = 16:13 FormClose
  17:3 OnCreate = 17:14 FormCreate
  18:3 OnResize = 18:14 FormResize
  19:3 PixelsPerInch = 19:19 96
  20:3 TextHeight = 20:16 13
  21:3 object Panel1: TPanel
    22:5 Left = 22:12 0
    23:5 Top = 23:11 0
    24:5 Width = 24:13 265
    25:5 Height = 25:14 25
    26:5 Align = 26:13 alTop
    27:5 BevelOuter = 27:18 bvNone
    28:5 TabOrder = 28:16 0
    29:5 object SpeedButton1: TSpeedButton
      30:7 Left = 30:14 2
      31:7 Top = 31:13 2
      32:7 Width = 32:15 25
      33:7 Height = 33:16 20
      34:7 Hint = 34:14 'zoom in'
      35:7 Glyph = 35:15 'zoom_in'
      36:7 NumGlyphs = 36:19 4
      37:7 ParentShowHint = 37:24 False
      38:7 ShowHint = 38:18 True
      39:7 OnClick = 39:17 SpeedButton1Click
    end
    41:5 object SpeedButton2: TSpeedButton
      42:7 Left = 42:14 26
      43:7 Top = 43:13 2
      44:7 Width = 44:15 25
      45:7 Height = 45:16 20
      46:7 Hint = 46:14 'original size'
      47:7 Glyph = 47:15 'original_size'
      48:7 NumGlyphs = 48:19 4
      49:7 ParentShowHint = 49:24 False
      50:7 ShowHint = 50:18 True
      51:7 OnClick = 51:17 SpeedButton2Click
    end
    53:5 object SpeedButton3: TSpeedButton
      54:7 Left = 54:14 50
      55:7 Top = 55:13 2
      56:7 Width = 56:15 25
      57:7 Height = 57:16 20
      58:7 Hint = 58:14 'zoom out'
      59:7 Glyph = 59:15 'zoom_out'
      60:7 NumGlyphs = 60:19 4
      61:7 ParentShowHint = 61:24 False
      62:7 ShowHint = 62:18 True
      63:7 OnClick = 63:17 SpeedButton3Click
    end
    65:5 object SpeedButton7: TSpeedButton
      66:7 Left = 66:14 200
      67:7 Top = 67:13 2
      68:7 Width = 68:15 25
      69:7 Height = 69:16 20
      70:7 Hint = 70:14 'crosshair on the picture's 'centre''
      71:7 AllowAllUp = 71:20 True
      72:7 GroupIndex = 72:20 1
      73:7 Caption = 73:17 '+'
      74:7 ParentShowHint = 74:24 False
      75:7 ShowHint = 75:18 True
      76:7 OnClick = 76:17 SpeedButton7Click
    end
  end
  79:3 object StatusBar1: TStatusBar
    80:5 Left = 80:12 0
    81:5 Top = 81:11 212
    82:5 Width = 82:13 265
    83:5 Height = 83:14 19
    84:5 Panels = 84:14 <
      item
        86:9 Text = 86:16 '1 : 2 '
        87:9 Width = 87:17 35
      end
      item
        90:9 Text = 90:16 '0;0'
        91:9 Width = 91:17 60
      end
      item
        94:9 Text = 94:16 '0 0 0'
        95:9 Width = 95:17 50
      end
    >
    97:5 SimplePanel = 97:19 False
  end
  99:3 object Timer1: TTimer
    100:5 Interval = 100:16 10
    101:5 OnTimer = 101:15 Timer1Timer
    102:5 Left = 102:12 232
    103:5 Top = 103:11 40
  end
end
)");
}

// Each \n becomes \r\n. An unchanged tree means CRLF counts as one line break and the \r takes no
// column.
TEST(LayoutReader, CrlfAndByteOrderMarkKeepPositions) {
  std::string crlf;
  for (const char* c = DesignExample; *c != '\0'; ++c)
    crlf += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
  EXPECT_EQ(Dump(ReadLayout(crlf)), DesignExampleTree);
  // The three UTF-8 byte-order-mark bytes are skipped without shifting columns, so 'object' is
  // still at 1:1.
  EXPECT_EQ(Dump(ReadLayout("\xEF\xBB\xBF" + std::string(DesignExample))), DesignExampleTree);
}

// Worked positions: in "\tLeft =\t5" the tab is column 1, Left column 2, '=' column 7, the second
// tab column 8 and the 5 column 9. "Font . Name" joins into one dotted name, and the set may span
// lines with a space before its comma.
TEST(LayoutReader, LayoutIsFreeForm) {
  // A tab is one column; a value may start on the next line; whitespace anywhere between tokens.
  EXPECT_EQ(
      Dump(ReadLayout("\n\nobject A: TA\n\tLeft =\t5\n  Caption =\n    'Vizor'\n"
                      "  Font . Name=\t'Sans'\n  Font.Style = [\n    fsBold ,fsItalic\n  ]\nend")),
      "3:1 object A: TA\n"
      "  4:2 Left = 4:9 5\n"
      "  5:3 Caption = 6:5 'Vizor'\n"
      "  7:3 Font.Name = 7:16 'Sans'\n"
      "  8:3 Font.Style = 8:16 [fsBold, fsItalic]\n"
      "end\n");
}

// Keywords in any case are printed in lower case. At object level 'Item' is just a property name,
// and inside '<' an empty item ('iTeM' then 'END') is allowed.
TEST(LayoutReader, KeywordsIgnoreCaseAndItemIsAnOrdinaryNameOutsideCollections) {
  EXPECT_EQ(Dump(ReadLayout(
                "OBJECT Bar: TStatusBar\n  Item = 1\n  Panels = <\n    ITEM\n      Width = 1\n"
                "    End\n    iTeM\n    END\n  >\n  Object Timer1: TTimer\n  eNd\nEnd\n")),
            "1:1 object Bar: TStatusBar\n"
            "  2:3 Item = 2:10 1\n"
            "  3:3 Panels = 3:12 <\n"
            "    item\n"
            "      5:7 Width = 5:15 1\n"
            "    end\n"
            "    item\n"
            "    end\n"
            "  >\n"
            "  10:3 object Timer1: TTimer\n"
            "  end\n"
            "end\n");
}

// '<>' is an empty collection. An item may hold a collection and further properties after it, and
// '>' may follow 'end' on the same line.
TEST(LayoutReader, ReadsCollectionsEmptyAndNested) {
  EXPECT_EQ(Dump(ReadLayout("object Grid: TGrid\n  Panels = <>\n  Columns = <\n    item\n"
                            "      Sub = <\n        item\n          Width = 1\n        end>\n"
                            "      Width = 2\n    end>\nend\n")),
            "1:1 object Grid: TGrid\n"
            "  2:3 Panels = 2:12 <\n"
            "  >\n"
            "  3:3 Columns = 3:13 <\n"
            "    item\n"
            "      5:7 Sub = 5:13 <\n"
            "        item\n"
            "          7:11 Width = 7:19 1\n"
            "        end\n"
            "      >\n"
            "      9:7 Width = 9:15 2\n"
            "    end\n"
            "  >\n"
            "end\n");
}

// Adjacent pieces and '+' join into one string, and '' inside quotes is one quote. #n and #$n each
// add a character code, and codes above 127 are written as UTF-8, e.g. #233 gives the two bytes C3
// A9.
TEST(LayoutReader, DecodesStrings) {
  struct TCase {
    std::string Source, Text;
  };
  // 55357 is 0xD83D, a high surrogate, and 56845 is 0xDE0D, a low one; the pair decodes to one
  // code point of four UTF-8 bytes. #0 yields a real nul, which is why that case builds its text
  // with an explicit length.
  const TCase cases[] = {
      {"''", ""},
      {"'it''s'", "it's"},
      {"''''", "'"},
      {"#39", "'"},
      {"'a'#13#10'b'", "a\r\nb"},
      {"#$41#$62", "Ab"},
      {"#0'x'", std::string("\0x", 2)},
      {"'first part, ' +\n    'second part'", "first part, second part"},
      {"'tab' + #9 + 'bed'", "tab\tbed"},
      {"'Gr\xC3\xBCn'", "Gr\xC3\xBCn"},  // UTF-8 passes through
      {"#233", "\xC3\xA9"},              // codes become UTF-8
      {"#1042#1080#1079#1086#1088", "\xD0\x92\xD0\xB8\xD0\xB7\xD0\xBE\xD1\x80"},
      {"#55357#56845", "\xF0\x9F\x98\x8D"},  // a surrogate pair, one character
  };
  // SCOPED_TRACE attaches the source to any failure inside the loop, since the table rows carry no
  // label of their own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    TLayoutValue value = ValueOf(c.Source);
    EXPECT_EQ(value.Kind, TLayoutValue::TKind::String);
    EXPECT_EQ(value.Text, c.Text);
  }
}

// Leading zeros stay decimal (007 is 7), a '+' sign is allowed, '$' starts hex in either case, and
// both ends of the signed 32-bit range are accepted. $7FFFFFFF is the largest hex value, since
// $80000000 is refused among the errors.
TEST(LayoutReader, ReadsIntegers) {
  struct TCase {
    std::string Source;
    int64_t Integer;
  };
  // -2147483648LL carries LL because the literal 2147483648 does not fit in int before the minus
  // applies.
  const TCase cases[] = {
      {"0", 0},
      {"007", 7},
      {"-11", -11},
      {"+5", 5},
      {"$FF", 255},
      {"$00ff00", 0xFF00},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648LL},
      {"$7FFFFFFF", 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    TLayoutValue value = ValueOf(c.Source);
    EXPECT_EQ(value.Kind, TLayoutValue::TKind::Integer);
    EXPECT_EQ(value.Integer, c.Integer);
  }
}

// The text is the identifier as written, dots included, neither resolved nor case-folded.
TEST(LayoutReader, IdentifierValuesKeepTheirSpellingAndMayBeDotted) {
  TLayoutValue value = ValueOf("DataModule1.ImageList1");
  EXPECT_EQ(value.Kind, TLayoutValue::TKind::Identifier);
  EXPECT_EQ(value.Text, "DataModule1.ImageList1");
  EXPECT_EQ(ValueOf("DEFAULT_CHARSET").Text, "DEFAULT_CHARSET");
}

TEST(LayoutReaderErrors, ReportLineColumnAndProblem) {
  struct TCase {
    std::string Text, Message;
  };
  const std::string form = "object Form1: TForm1\n";
  const std::string bar = "object S: TStatusBar\n  Panels = <\n";
  // Property and object names compare case-insensitively, and a duplicate is reported with its
  // second spelling. Object names are unique across the whole tree, root included. A string error
  // points at the string's opening quote, and a non-ASCII byte outside strings is named in hex.
  // 18446744073709551621 checks that a number past 64 bits does not wrap back into range.
  const TCase cases[] = {
      // the root
      {"", "line 1, column 1: unexpected end of file, expected 'object'"},
      {"\n\n  ", "line 3, column 3: unexpected end of file, expected 'object'"},
      {"Form1: TForm1\nend\n", "line 1, column 1: expected 'object'"},
      {"inherited Form1: TForm1\nend\n",
       "line 1, column 1: 'inherited' is not supported; use 'object'"},
      {form + "  inline Frame1: TFrame1\n  end\nend\n",
       "line 2, column 3: 'inline' is not supported; use 'object'"},
      {form + "end\nend\n", "line 3, column 1: unexpected text after the last 'end'"},
      {form + "end\nobject Form2: TForm2\nend\n",
       "line 3, column 1: unexpected text after the last 'end'"},
      {form + "end junk", "line 2, column 5: unexpected text after the last 'end'"},
      // the object header
      {"object\n", "line 2, column 1: unexpected end of file, expected an object name"},
      {"object : TForm1\nend\n", "line 1, column 8: expected an object name"},
      {"object Form1 TForm1\nend\n", "line 1, column 14: expected ':' after the object name"},
      {"object Form1.Sub: TForm1\nend\n", "line 1, column 13: expected ':' after the object name"},
      {"object Form1:\n  Caption = 'Vizor'\nend\n", "line 2, column 3: expected a class name"},
      {"object Form1: 'TForm1'\nend\n", "line 1, column 15: expected a class name"},
      // the object body
      {"object Form1: TForm1", "line 1, column 21: unexpected end of file, expected 'end'"},
      {form + "  Caption = 'Vizor'\n", "line 3, column 1: unexpected end of file, expected 'end'"},
      {form + "  object Panel1: TPanel\n  end\n",
       "line 4, column 1: unexpected end of file, expected 'end'"},
      {form + "  Caption = 'a' 'b'\nend\n",
       "line 2, column 17: expected a property name, 'object' or 'end'"},
      {form + "  object Panel1: TPanel\n  end\n  Caption = 'Vizor'\nend\n",
       "line 4, column 3: property 'Caption' must come before the nested objects"},
      {form + "  object Panel1: TPanel\n  end\n  = 1\nend\n",
       "line 4, column 3: expected 'object' or 'end'"},
      {form + "  \x01\nend\n", "line 2, column 3: unexpected character 0x01"},
      {form + "  Caption = 'a' @\nend\n", "line 2, column 17: unexpected character '@'"},
      {form + "  \xC3\xA9 = 1\nend\n", "line 2, column 3: unexpected character 0xC3"},
      // properties
      {form + "  Caption 'Vizor'\nend\n", "line 2, column 11: expected '=' after 'Caption'"},
      {form + "  Font.Name: 'Sans'\nend\n", "line 2, column 12: expected '=' after 'Font.Name'"},
      {form + "  Caption",
       "line 2, column 10: unexpected end of file, expected '=' after 'Caption'"},
      {form + "  Font. = 1\nend\n", "line 2, column 9: expected a name after '.'"},
      {form + "  Caption = 'a'\n  Left = 1\n  caption = 'b'\nend\n",
       "line 4, column 3: duplicate property 'caption'"},
      {form + "  Font.Height = -11\n  Font.Height = -12\nend\n",
       "line 3, column 3: duplicate property 'Font.Height'"},
      {bar + "    item\n      Width = 1\n      Width = 2\n    end>\nend\n",
       "line 5, column 7: duplicate property 'Width'"},
      // object names are unique in the whole tree, whatever their case
      {form + "  object Panel1: TPanel\n    object Button1: TSpeedButton\n    end\n  end\n"
              "  object StatusBar1: TStatusBar\n    object Panel1: TPanel\n    end\n  end\nend\n",
       "line 7, column 12: duplicate object name 'Panel1'"},
      {form + "  object form1: TPanel\n  end\nend\n",
       "line 2, column 10: duplicate object name 'form1'"},
      // values
      {form + "  Caption =\nend\n", "line 3, column 1: expected a value"},
      {form + "  Caption = \n", "line 3, column 1: unexpected end of file, expected a value"},
      {form + "  Caption = @Vizor\nend\n", "line 2, column 13: unexpected character '@'"},
      {form + "  Caption = , \nend\n", "line 2, column 13: expected a value"},
      {form + "  Glyph.Data = {\n    0A0B0C}\nend\n",
       "line 2, column 16: binary data is not supported; name the image instead"},
      {form + "  Lines.Strings = (\n    'a')\nend\n",
       "line 2, column 19: lists in parentheses are not supported"},
      {form + "  Scale = 1.5\nend\n", "line 2, column 11: floating-point values are not supported"},
      {form + "  Left = 2147483648\nend\n", "line 2, column 10: integer out of range"},
      {form + "  Left = -2147483649\nend\n", "line 2, column 10: integer out of range"},
      {form + "  Left = $80000000\nend\n", "line 2, column 10: integer out of range"},
      {form + "  Left = 99999999999999999999999999\nend\n",
       "line 2, column 10: integer out of range"},
      {form + "  Left = 18446744073709551621\nend\n",
       "line 2, column 10: integer out of range"},  // 2^64 + 5
      {form + "  Left = - 5\nend\n", "line 2, column 12: expected a number after '-'"},
      {form + "  Left = -x\nend\n", "line 2, column 11: expected a number after '-'"},
      {form + "  Left = -\n          5\nend\n", "line 3, column 11: expected a number after '-'"},
      {form + "  Left = $\nend\n", "line 2, column 10: expected hex digits after '$'"},
      {form + "  Left = 12px\nend\n", "line 2, column 10: invalid number"},
      // strings
      {form + "  Caption = 'Vizor\n  Hint = 'x'\nend\n", "line 2, column 13: unterminated string"},
      {form + "  Caption = 'Viz'#13'or\r\n  Hint = 'x'\r\nend\r\n",
       "line 2, column 21: unterminated string"},
      {form + "  Caption = 'Vizor", "line 2, column 13: unterminated string"},
      {form + "  Caption = 'a' +\nend\n", "line 3, column 1: expected a string after '+'"},
      {form + "  Caption = #\nend\n", "line 2, column 13: expected a character code after '#'"},
      {form + "  Caption = #1114112\nend\n", "line 2, column 13: character code out of range"},
      {form + "  Caption = 'a'#55357'b'\nend\n",
       "line 2, column 16: unpaired surrogate character code"},
      {form + "  Caption = #56832\nend\n", "line 2, column 13: unpaired surrogate character code"},
      {form + "  Caption = 'a'#55357\nend\n",
       "line 2, column 16: unpaired surrogate character code"},
      // sets
      {form + "  Font.Style = [fsBold fsItalic]\nend\n", "line 2, column 24: expected ',' or ']'"},
      {form + "  Font.Style = [fsBold,]\nend\n", "line 2, column 24: expected a set element"},
      {form + "  Font.Style = [1]\nend\n", "line 2, column 17: expected a set element or ']'"},
      {form + "  Font.Style = [fsBold\nend\n", "line 3, column 1: expected ',' or ']'"},
      // collections
      {bar + "    Width = 5\n  >\nend\n", "line 3, column 5: expected 'item' or '>'"},
      {bar + "    item\n      Width = 5\n  >\nend\n",
       "line 5, column 3: expected a property name or 'end'"},
      {bar + "    item\n      Width = 5\n",
       "line 5, column 1: unexpected end of file, expected 'end'"},
      {bar + "    item\n      Width = 5\n    end\n",
       "line 6, column 1: unexpected end of file, expected '>'"},
      {bar + "    item\n      object P: TPanel\n      end\n    end>\nend\n",
       "line 4, column 7: expected a property name or 'end'"},
  };
  // Whole messages are compared, so any changed wording or position fails here, and the layout is
  // printed with the failure.
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.Text), c.Message) << "for the layout:\n" << c.Text;
  }
}

TEST(LayoutReaderErrors, NestingStopsAt64Levels) {
  auto nestedObjects = [](int depth) {
    std::string text;
    for (int i = 1; i <= depth; ++i) text += "object O" + std::to_string(i) + ": T\n";
    for (int i = 1; i <= depth; ++i) text += "end\n";
    return text;
  };
  EXPECT_EQ(ErrorOf(nestedObjects(64)), "parsed");
  EXPECT_EQ(ErrorOf(nestedObjects(65)), "line 65, column 1: nesting deeper than 64 levels");
  // Far past any stack: refused at the limit, not read to the bottom.
  EXPECT_EQ(ErrorOf(nestedObjects(200000)), "line 65, column 1: nesting deeper than 64 levels");

  // Collections nest too and count with the objects around them.
  auto nestedCollections = [](int depth) {
    std::string text = "object O: T\n";
    for (int i = 0; i < depth; ++i) text += "P = < item\n";
    for (int i = 0; i < depth; ++i) text += "end >\n";
    return text + "end\n";
  };
  EXPECT_EQ(ErrorOf(nestedCollections(63)), "parsed");
  EXPECT_EQ(ErrorOf(nestedCollections(64)), "line 65, column 5: nesting deeper than 64 levels");
}

// Any input must end in a tree or an Exception with a well-formed message: no crash, no other
// exception type, no hang (the test timeout catches that).
void ExpectTreeOrLayoutError(const std::string& text) {
  try {
    ReadLayout(text);
  } catch (const Exception& e) {
    int line = 0, column = 0, problemStart = 0;
    // %n stores how many characters have matched so far, so problemStart stays 0 unless the whole
    // "line L, column C: " prefix matched. A message without that prefix then fails the check
    // below.
    std::sscanf(e.Message().c_str(), "line %d, column %d: %n", &line, &column, &problemStart);
    int lineCount = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    // Requiring problemStart below the message size demands some problem text after the prefix.
    EXPECT_TRUE(line >= 1 && line <= lineCount && column >= 1 && problemStart > 0 &&
                static_cast<size_t>(problemStart) < e.Message().size())
        << e.Message();
  }
}

// Cuts DesignExample at every length, from empty to whole.
TEST(LayoutReaderRobustness, EveryPrefixOfTheExample) {
  const std::string full = DesignExample;
  // lastEnd is where the final 'end' starts; the newline after it is optional.
  const size_t lastEnd = full.rfind("end");
  for (size_t length = 0; length <= full.size(); ++length) {
    std::string prefix = full.substr(0, length);
    SCOPED_TRACE(prefix);
    ExpectTreeOrLayoutError(prefix);
    // Only a prefix that holds the whole of the last `end` is complete.
    EXPECT_EQ(ErrorOf(prefix) == "parsed", length >= lastEnd + 3);
  }
}

// The seed is fixed, so every run, and so every failure, replays the same 5000 texts.
TEST(LayoutReaderRobustness, RandomMutationsOfTheExample) {
  const std::string full = DesignExample;
  const std::string interesting = "'#$<>[]{}(),.:=+-_ \t\r\n09aZ";
  std::mt19937 random(20240611);
  // Returns a value uniform in 0 to bound-1. The bound must be positive, which the !text.empty()
  // guard below keeps for pick(text.size()).
  auto pick = [&](size_t bound) {
    return std::uniform_int_distribution<size_t>(0, bound - 1)(random);
  };
  for (int round = 0; round < 5000; ++round) {
    std::string text = full;
    // Each round makes 1 to 4 edits.
    int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = pick(text.size());
      // Half of the bytes come from characters that start or end tokens, and half from all 256
      // values, control and non-ASCII bytes included.
      char byte =
          pick(2) == 0 ? interesting[pick(interesting.size())] : static_cast<char>(pick(256));
      switch (pick(4)) {
        case 0:
          text[at] = byte;
          break;
        case 1:
          text.insert(at, 1, byte);
          break;
        case 2:
          // Erases 1 to 8 bytes. std::string::erase stops at the end, so an edit near the end only
          // shortens the text.
          text.erase(at, 1 + pick(8));
          break;
        default:
          // Copies a slice of 1 to 40 bytes from anywhere in the text (substr stops at the end)
          // into another place, which can repeat whole 'object' or 'end' lines.
          text.insert(at, text.substr(pick(text.size()), 1 + pick(40)));
          break;
      }
    }
    // Shows the mutated text with any failure, so that case can be replayed.
    SCOPED_TRACE(text);
    ExpectTreeOrLayoutError(text);
  }
}

}  // namespace
