// What TForm::LoadLayout builds: the tree of components a full layout describes, classes as
// the registry knows them, and the message, with line and column, for each kind of layout it
// cannot build.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "platform/forms/class_registry.h"
#include "platform/x11/display.h"
#include "tests/forms/forms_support.h"

namespace {

using LayoutTest = FormsTest;

// Returns the X parent of a window; if XQueryTree fails, parent is left at 0.
Window XParent(Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  XQueryTree(TXDisplay::Instance().Dpy(), window, &root, &parent, &children, &count);
  if (children != nullptr) XFree(children);
  return parent;
}

TEST_F(LayoutTest, FullLayoutBuildsTheTreeItDescribes) {
  // Built from the standard layout and not shown, so bounds and bindings are checked without the
  // window manager taking part.
  TTestForm& form = MakeForm({}, false);
  EXPECT_EQ(form.Name(), "TestForm");
  EXPECT_EQ(form.Caption(), "Forms test");
  EXPECT_EQ(form.FormStyle(), TFormStyle::fsStayOnTop);
  EXPECT_EQ(form.Position(), TPosition::poDefaultPosOnly);
  EXPECT_EQ(form.Icon().Name(), "test_icon");
  EXPECT_EQ(form.ClientWidth(), 265);
  EXPECT_EQ(form.ClientHeight(), 231);

  // Components in file order, owned by the form, with their classes and names.
  struct TExpected {
    const char* Name;
    const std::type_info& Class;
  };
  // The order is the order the objects appear in the layout, nested buttons included, with all of
  // them owned by the form.
  const TExpected expected[] = {
      {"Panel1", typeid(TPanel)},
      {"SpeedButton1", typeid(TSpeedButton)},
      {"SpeedButton2", typeid(TSpeedButton)},
      {"SpeedButton3", typeid(TSpeedButton)},
      {"SpeedButton4", typeid(TSpeedButton)},
      {"StatusBar1", typeid(TStatusBar)},
      {"Timer1", typeid(TTimer)},
  };
  ASSERT_EQ(form.Components().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    TComponent* component = form.Components()[i];
    EXPECT_EQ(component->Name(), expected[i].Name);
    // typeid of the dereferenced pointer gives the dynamic class, so a subclass of the expected
    // class would not match.
    EXPECT_EQ(typeid(*component), expected[i].Class) << expected[i].Name;
  }
  // Fields point at them.
  EXPECT_EQ(form.Panel1, form.FindComponent("Panel1"));
  EXPECT_EQ(form.SpeedButton4, form.FindComponent("SpeedButton4"));
  EXPECT_EQ(form.StatusBar1, form.FindComponent("StatusBar1"));
  EXPECT_EQ(form.Timer1, form.FindComponent("Timer1"));

  // Parents, in the component tree and in X.
  EXPECT_EQ(form.Controls(), (std::vector<TControl*>{form.Panel1, form.StatusBar1}));
  EXPECT_EQ(form.Panel1->Controls(),
            (std::vector<TControl*>{form.SpeedButton1, form.SpeedButton2, form.SpeedButton3, form.SpeedButton4}));
  EXPECT_EQ(form.SpeedButton1->Parent(), form.Panel1);
  // The X windows must be nested the same way as the component tree.
  EXPECT_EQ(XParent(form.Panel1->Handle()), form.Handle());
  EXPECT_EQ(XParent(form.StatusBar1->Handle()), form.Handle());

  // Bounds, aligned ones laid out over the client area.
  EXPECT_EQ(form.Panel1->BoundsRect(), (TRect{0, 0, 265, 25}));
  EXPECT_EQ(form.Panel1->Align(), TAlign::alTop);
  EXPECT_EQ(form.Panel1->BevelInner(), TBevelCut::bvRaised);
  EXPECT_EQ(form.Panel1->BevelOuter(), TBevelCut::bvNone);
  EXPECT_EQ(form.StatusBar1->BoundsRect(), (TRect{0, 212, 265, 231}));
  EXPECT_EQ(form.StatusBar1->Align(), TAlign::alBottom);
  const int32_t lefts[] = {2, 26, 50, 200};
  const char* const hints[] = {"first", "second", "third", "fourth"};
  const bool showHints[] = {true, true, false, true};
  TSpeedButton* const buttons[] = {form.SpeedButton1, form.SpeedButton2, form.SpeedButton3, form.SpeedButton4};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(buttons[i]->Name());
    // Every button is 25 wide and spans y 2 to 22, at the Left given in lefts.
    EXPECT_EQ(buttons[i]->BoundsRect(), (TRect{lefts[i], 2, lefts[i] + 25, 22}));
    EXPECT_EQ(buttons[i]->Hint(), hints[i]);
    // ParentShowHint is the opposite of the effective value: buttons 1, 2 and 4 set ShowHint on
    // themselves, while button 3 follows the panel, whose setting is off.
    EXPECT_EQ(buttons[i]->EffectiveShowHint(), showHints[i]);
    EXPECT_EQ(buttons[i]->ParentShowHint(), !showHints[i]);
    EXPECT_TRUE(buttons[i]->Enabled());
    EXPECT_FALSE(buttons[i]->Down());
    EXPECT_EQ(buttons[i]->AllowAllUp(), i == 1 || i == 3);
    EXPECT_EQ(buttons[i]->Glyph().Name(), i < 3 ? "test_strip" : "");
    EXPECT_EQ(buttons[i]->NumGlyphs(), i < 3 ? 4 : 1);
  }
  // The strip holds four 22-wide images, so its width is 4 x 22 = 88; the height is one image's
  // 17.
  EXPECT_EQ(form.SpeedButton1->Glyph().Width(), 88);
  EXPECT_EQ(form.SpeedButton1->Glyph().Height(), 17);
  EXPECT_EQ(form.SpeedButton4->Caption(), "+");

  ASSERT_EQ(form.StatusBar1->PanelCount(), 3);
  const char* const texts[] = {"one", "two", "three"};
  const int32_t widths[] = {35, 60, 50};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(form.StatusBar1->Panels(i)->Text(), texts[i]);
    EXPECT_EQ(form.StatusBar1->Panels(i)->Width(), widths[i]);
  }

  EXPECT_EQ(form.Timer1->Interval(), 10u);
  EXPECT_TRUE(form.Timer1->Enabled());

  // Handlers bound by name: each event reaches its method.
  ASSERT_TRUE(form.SpeedButton3->OnClick());
  // Calling the bound handler directly shows it reaches ButtonClick, which records the sender's
  // name.
  form.SpeedButton3->OnClick()(form.SpeedButton3);
  EXPECT_EQ(form.Clicks, std::vector<std::string>{"SpeedButton3"});
  ASSERT_TRUE(form.OnClose());
  TCloseAction action = TCloseAction::caHide;
  // The close handler takes the action by reference; here it only has to count the call.
  form.OnClose()(&form, action);
  EXPECT_EQ(form.Closes, 1);
  ASSERT_TRUE(form.OnResize());
  // OnCreate is bound, and it has already run exactly once during CreateForm.
  ASSERT_TRUE(form.OnCreate());
  EXPECT_EQ(form.Creates, 1);
  // The timer runs from the moment it is loaded.
  EXPECT_TRUE(WaitUntil([&] { return form.Ticks >= 3; }));
}

// A class of the tests' own, made known to layouts from this file as the forms' classes are
// from theirs: a panel with a setting of its own.
class TTestGauge : public TPanel {
 public:
  using TPanel::TPanel;
  // Starts at 0 and is changed only by a layout's Level setting.
  int32_t Level = 0;
  // Handles only Level, whose name it folds first so it matches in any case; every other name goes
  // to TPanel, so Align and child controls work as on a panel. A value outside 0 to 100, such as
  // 101, is reported as a bad value.
  TPropertyResult SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                    const TLayoutBindings& bindings) override {
    if (FoldLayoutName(name) != "level") return TPanel::SetStoredProperty(name, value, bindings);
    return LayoutInteger(value, 0, 100, Level) ? TPropertyResult::prApplied : TPropertyResult::prBadValue;
  }
};

// The message CreateForm fails with for a layout, "(no exception)" when it builds.
std::string FailureOf(const std::string& layout) {
  // Fresh hooks, so nothing an earlier test set (fields, handlers) affects this build.
  TTestForm::Next = TTestForm::THooks{};
  TTestForm::Next.Layout = layout;
  TTestForm* reference = nullptr;
  try {
    // CreateForm fills reference; when it succeeds, the form is deleted here so that only the
    // message is left to compare.
    Application->CreateForm(reference);
  } catch (const Exception& e) {
    return e.Message();
  }
  delete reference;
  return "(no exception)";
}

// The loader knows no class of its own: one registered anywhere is built by its name, placed,
// with its own settings and its base classes', and holds controls as its base does.
TEST_F(LayoutTest, ClassesAreBuiltAsTheRegistryKnowsThem) {
  auto layout = [](const char* level) {
    return std::string("object TestForm: TTestForm\n  object Gauge1: TTestGauge\n    Level = ") + level +
           "\n    Align = alTop\n    object SpeedButton1: TSpeedButton\n    end\n  end\nend\n";
  };
  // The class must not be known yet, or the first check could not fail.
  ASSERT_EQ(TClassRegistry::Instance().Find("TTestGauge"), nullptr);
  EXPECT_EQ(FailureOf(layout("42")), "line 2, column 3: unknown class 'TTestGauge'");

  // After registration the same layout shape builds; only Level's range is still enforced.
  TClassRegistry::Instance().Add<TTestGauge>("TTestGauge");
  EXPECT_EQ(FailureOf(layout("101")), "line 3, column 13: bad value for 'Level'");
  TTestForm::THooks hooks;
  hooks.Layout = layout("42");
  TTestForm& form = MakeForm(hooks, false);
  // Gauge1 and the SpeedButton1 it holds are both owned by the form, in file order.
  ASSERT_EQ(form.Components().size(), 2u);
  auto* gauge = dynamic_cast<TTestGauge*>(form.Components()[0]);
  ASSERT_NE(gauge, nullptr);
  EXPECT_EQ(gauge->Name(), "Gauge1");
  EXPECT_EQ(gauge->Level, 42);
  EXPECT_EQ(gauge->Parent(), &form);
  // Align, a TPanel setting, is applied through the gauge: full client width at the top, with its
  // own height.
  EXPECT_EQ(gauge->BoundsRect(), (TRect{0, 0, form.ClientWidth(), gauge->Height()}));
  EXPECT_EQ(form.SpeedButton1->Parent(), gauge);
  EXPECT_EQ(XParent(gauge->Handle()), form.Handle());
}

// Names match in any case, as the reader matches them, in every class's table and its bases';
// the form's caption still reaches its window's title.
TEST_F(LayoutTest, PropertyNamesMatchInAnyCase) {
  for (const char* caption : {"CAPTION", "caption"}) {
    SCOPED_TRACE(caption);
    TTestForm::THooks hooks;
    // Property names in mixed case, including a nested FONT.name and the settings inside a
    // collection item.
    hooks.Layout = std::string("object TestForm: TTestForm\n  ") + caption + " = 'Vizor'\n" + R"(  clientWIDTH = 200
  FORMSTYLE = fsStayOnTop
  onClose = FormClose
  FONT.name = 'Tahoma'
  object Panel1: TPanel
    align = alTop
    BEVELINNER = bvLowered
    object SpeedButton1: TSpeedButton
      LEFT = 7
      hint = 'first'
      numglyphs = 2
      ALLOWALLUP = True
      onclick = ButtonClick
    end
  end
  object StatusBar1: TStatusBar
    SIZEGRIP = False
    panels = <
      item
        TEXT = 'one'
        width = 40
      end>
  end
  object Timer1: TTimer
    interval = 20
    ENABLED = False
  end
end
)";
    TTestForm& form = MakeForm(hooks, false);
    EXPECT_EQ(form.Caption(), "Vizor");
    // The caption set through an upper- or lower-case name must also reach the X title.
    EXPECT_EQ(WmName(form.Handle()), "Vizor");
    EXPECT_EQ(form.ClientWidth(), 200);
    EXPECT_EQ(form.FormStyle(), TFormStyle::fsStayOnTop);
    EXPECT_TRUE(form.OnClose());
    EXPECT_EQ(form.Panel1->Align(), TAlign::alTop);
    EXPECT_EQ(form.Panel1->BevelInner(), TBevelCut::bvLowered);
    EXPECT_EQ(form.SpeedButton1->Left(), 7);
    EXPECT_EQ(form.SpeedButton1->Hint(), "first");
    EXPECT_EQ(form.SpeedButton1->NumGlyphs(), 2);
    EXPECT_TRUE(form.SpeedButton1->AllowAllUp());
    EXPECT_TRUE(form.SpeedButton1->OnClick());
    EXPECT_FALSE(form.StatusBar1->SizeGrip());
    ASSERT_EQ(form.StatusBar1->PanelCount(), 1);
    EXPECT_EQ(form.StatusBar1->Panels(0)->Text(), "one");
    EXPECT_EQ(form.StatusBar1->Panels(0)->Width(), 40);
    EXPECT_EQ(form.Timer1->Interval(), 20u);
    EXPECT_FALSE(form.Timer1->Enabled());
    // Deleted each round so the next caption's form is built from scratch.
    delete GTestForm;
    GTestForm = nullptr;
  }
}

// A layout with '@' where the error is; the message must name that line and column.
struct TBadLayout {
  // A case to reject; Fields, when not empty, limits which form fields are bound.
  const char* What;
  const char* Text;
  const char* Problem;
  std::vector<std::string> Fields = {};
};

std::string ExpectedMessage(const TBadLayout& c, std::string& layout) {
  layout = c.Text;
  const size_t at = layout.find('@');
  int line = 1, column = 1;
  for (size_t i = 0; i < at; ++i) {
    if (layout[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  layout.erase(at, 1);
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + c.Problem;
}

TEST_F(LayoutTest, LayoutsThatCannotBeBuiltSayWhereAndWhy) {
  // Property and event names match in any case and are quoted as written, while enumeration values
  // must match exactly: ALTOP is rejected where alTop is accepted.
  const TBadLayout cases[] = {
      {"unknown class", "object TestForm: TTestForm\n  @object Panel1: TFancyPanel\n  end\nend\n",
       "unknown class 'TFancyPanel'"},
      {"unknown property of a control",
       "object TestForm: TTestForm\n  object Panel1: TPanel\n    @Colour = clRed\n  end\nend\n",
       "unknown property 'Colour' of TPanel"},
      {"unknown property of the form", "object TestForm: TTestForm\n  @WindowState = wsMaximized\nend\n",
       "unknown property 'WindowState' of TTestForm"},
      {"unknown property, in other case",
       "object TestForm: TTestForm\n  object Panel1: TPanel\n    @COLOUR = clRed\n  end\nend\n",
       "unknown property 'COLOUR' of TPanel"},
      {"value outside the enumeration",
       "object TestForm: TTestForm\n  object Panel1: TPanel\n    Align = @alClient\n  end\nend\n",
       "bad value for 'Align'"},
      {"enumeration value in other case: values are matched as written",
       "object TestForm: TTestForm\n  object Panel1: TPanel\n    Align = @ALTOP\n  end\nend\n",
       "bad value for 'Align'"},
      {"value of the wrong type", "object TestForm: TTestForm\n  Caption = @12\nend\n", "bad value for 'Caption'"},
      {"integer out of range",
       "object TestForm: TTestForm\n  object Panel1: TPanel\n    Width = @40000\n  end\nend\n",
       "bad value for 'Width'"},
      {"too many glyphs",
       "object TestForm: TTestForm\n  object SpeedButton1: TSpeedButton\n    NumGlyphs = @5\n  end\nend\n",
       "bad value for 'NumGlyphs'"},
      {"flat buttons",
       "object TestForm: TTestForm\n  object SpeedButton1: TSpeedButton\n    Flat = @True\n  end\nend\n",
       "bad value for 'Flat'"},
      {"unknown glyph",
       "object TestForm: TTestForm\n  object SpeedButton1: TSpeedButton\n    Glyph = @'no_such_image'\n  end\nend\n",
       "bad value for 'Glyph'"},
      {"unreadable glyph",
       "object TestForm: TTestForm\n  object SpeedButton1: TSpeedButton\n    Glyph = @'broken_image'\n  end\nend\n",
       "image 'broken_image' cannot be read"},
      {"unknown icon", "object TestForm: TTestForm\n  Icon = @'no_such_icon'\nend\n", "bad value for 'Icon'"},
      {"negative interval", "object TestForm: TTestForm\n  object Timer1: TTimer\n    Interval = @-1\n  end\nend\n",
       "bad value for 'Interval'"},
      {"unknown handler",
       "object TestForm: TTestForm\n  object SpeedButton1: TSpeedButton\n    OnClick = @Button1Clicked\n  end\nend\n",
       "unknown handler 'Button1Clicked' for OnClick"},
      {"unknown handler, the event in other case",
       "object TestForm: TTestForm\n  object SpeedButton1: TSpeedButton\n    ONCLICK = @Button1Clicked\n  end\nend\n",
       "unknown handler 'Button1Clicked' for ONCLICK"},
      {"handler of another kind", "object TestForm: TTestForm\n  OnClose = @ButtonClick\nend\n",
       "handler 'ButtonClick' does not fit OnClose"},
      {"handler as a string",
       "object TestForm: TTestForm\n  object SpeedButton1: TSpeedButton\n    OnClick = @'ButtonClick'\n  end\nend\n",
       "bad value for 'OnClick'"},
      {"field of another class", "object TestForm: TTestForm\n  @object Panel1: TSpeedButton\n  end\nend\n",
       "field 'Panel1' is not of class TSpeedButton"},
      {"field without its component", "@object TestForm: TTestForm\n  object Panel1: TPanel\n  end\nend\n",
       "no component for field 'StatusBar1'", {"Panel1", "StatusBar1"}},
      {"layout of another form", "@object Form1: TForm1\nend\n", "the layout is for TForm1, not TTestForm"},
      {"controls inside a button",
       "object TestForm: TTestForm\n  object SpeedButton1: TSpeedButton\n"
       "    @object SpeedButton2: TSpeedButton\n    end\n"
       "  end\nend\n",
       "TSpeedButton cannot hold controls"},
      {"controls inside a timer",
       "object TestForm: TTestForm\n  object Timer1: TTimer\n    @object Panel1: TPanel\n    end\n  end\nend\n",
       "TTimer cannot hold controls"},
      {"panels that are no collection", "object TestForm: TTestForm\n  object StatusBar1: TStatusBar\n"
                                        "    Panels = @3\n  end\nend\n",
       "bad value for 'Panels'"},
      {"bad panel setting",
       "object TestForm: TTestForm\n  object StatusBar1: TStatusBar\n    Panels = <\n      item\n"
       "        Text = 'a'\n        @Width = -5\n      end>\n  end\nend\n",
       "unknown or bad panel setting 'Width'"},
      {"bad panel setting, in other case",
       "object TestForm: TTestForm\n  object StatusBar1: TStatusBar\n    Panels = <\n      item\n"
       "        @WIDTH = -5\n      end>\n  end\nend\n",
       "unknown or bad panel setting 'WIDTH'"},
      {"simple panel", "object TestForm: TTestForm\n  object StatusBar1: TStatusBar\n    SimplePanel = @True\n"
                       "  end\nend\n",
       "bad value for 'SimplePanel'"},
      {"bad syntax", "object TestForm: TTestForm\n  Caption = @'unterminated\nend\n", "unterminated string"},
  };
  // Taken before the failures: a failed CreateForm must leave behind no component owned by the
  // application.
  const size_t components = Application->Components().size();
  for (const TBadLayout& c : cases) {
    SCOPED_TRACE(c.What);
    std::string layout;
    const std::string expected = ExpectedMessage(c, layout);
    TTestForm::Next = TTestForm::THooks{};
    TTestForm::Next.Layout = layout;
    TTestForm::Next.Fields = c.Fields;
    TTestForm* reference = nullptr;
    std::string message = "(no exception)";
    try {
      Application->CreateForm(reference);
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, expected);
    // On failure the reference is left null and no main form is set.
    EXPECT_EQ(reference, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_EQ(Application->Components().size(), components);
  }
  // Nothing of the failures is left over: a good layout still builds.
  TTestForm& form = MakeForm();
  // After every failure, the standard layout still builds all seven of its components.
  EXPECT_EQ(form.Components().size(), 7u);
}

}  // namespace
