// The CLIPBOARD owned by this process and read back by other clients: xclip, as a user's
// paste would, and a requestor of the test's own for what xclip does not show (types,
// refusals, MULTIPLE, timestamps).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/clipboard.h"
#include "platform/x11/display.h"
#include "tests/clipboard/requestor.h"
#include "tests/support/child.h"
#include "tests/support/x_helpers.h"
#include "tests/support/xvfb.h"

namespace {

const std::string& DisplayName() { return TXvfbEnvironment::Server().DisplayName(); }

TRun Paste(const std::string& target = "") {
  std::vector<std::string> args{"xclip", "-selection", "clipboard", "-o"};
  if (!target.empty()) args.insert(args.end(), {"-t", target});
  return Run(args, DisplayName());
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

std::set<std::string> Names(const TRequestor& requestor, const std::vector<long>& atoms) {
  std::set<std::string> names;
  for (long atom : atoms) names.insert(requestor.Name(static_cast<Atom>(atom)));
  return names;
}

const std::set<std::string> AllTargets = {"TARGETS", "TIMESTAMP", "MULTIPLE",
                                          "UTF8_STRING", "STRING", "TEXT"};

TEST(Clipboard, XclipPastesTheTextInEveryTextTarget) {
  for (const char* text : {"#000000", "#0000ff", "#010203", "0,0,255 (0000FF)"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(TClipboard::Instance().SetText(text));
    EXPECT_TRUE(TClipboard::Instance().Owns());
    EXPECT_EQ(TClipboard::Instance().Text(), text);
    for (const char* target : {"", "UTF8_STRING", "STRING", "TEXT"}) {
      SCOPED_TRACE(std::string("target ") + (*target != '\0' ? target : "(xclip's default)"));
      const TRun paste = Paste(target);
      ASSERT_TRUE(paste.Exited) << "xclip got no answer";
      EXPECT_EQ(paste.ExitCode, 0) << paste.Err;
      EXPECT_EQ(paste.Out, text);
    }
    const TRun targets = Paste("TARGETS");
    EXPECT_EQ(targets.ExitCode, 0) << targets.Err;
    EXPECT_EQ(Lines(targets.Out), AllTargets);
  }
}

// Each text target in its own type: STRING is Latin-1 and refused for what Latin-1 cannot
// carry, TEXT falls back to UTF8_STRING then, and TARGETS offers STRING only where it works.
TEST(Clipboard, EachTargetHasItsEncoding) {
  struct TCase {
    const char* Text;
    const char* Latin1;  // nullptr: STRING refused
  };
  const TCase cases[] = {
      {"#0000ff", "#0000ff"},
      {"Gr\xc3\xbcn \xc2\xa0\xc3\xbf", "Gr\xfcn \xa0\xff"},  // U+00FC, U+00A0, U+00FF
      {"5 \xe2\x82\xac", nullptr},                             // the euro sign
      {"\xc3", nullptr},                                       // cut short: no UTF-8
  };
  TRequestor requestor(DisplayName());
  const Atom utf8 = requestor.Intern("UTF8_STRING");
  const Atom property = requestor.Intern("VIZOR_TEST_PASTE");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    ASSERT_TRUE(TClipboard::Instance().SetText(c.Text));
    TReply reply = requestor.Convert(utf8, property);
    ASSERT_TRUE(reply.Notified);
    EXPECT_EQ(reply.Type, utf8);
    EXPECT_EQ(reply.Format, 8);
    EXPECT_EQ(reply.Bytes, c.Text);

    reply = requestor.Convert(XA_STRING, property);
    ASSERT_TRUE(reply.Notified);
    if (c.Latin1 != nullptr) {
      EXPECT_EQ(reply.Property, property);
      EXPECT_EQ(reply.Type, XA_STRING);
      EXPECT_EQ(reply.Bytes, c.Latin1);
    } else {
      EXPECT_EQ(reply.Property, None) << "STRING refused";
    }

    reply = requestor.Convert(requestor.Intern("TEXT"), property);
    EXPECT_EQ(reply.Property, property);
    EXPECT_EQ(reply.Type, c.Latin1 != nullptr ? XA_STRING : utf8);
    EXPECT_EQ(reply.Bytes, c.Latin1 != nullptr ? c.Latin1 : c.Text);

    reply = requestor.Convert(requestor.Intern("TARGETS"), property);
    EXPECT_EQ(reply.Type, XA_ATOM);
    std::set<std::string> expected = AllTargets;
    if (c.Latin1 == nullptr) expected.erase("STRING");
    EXPECT_EQ(Names(requestor, reply.Items), expected);
  }
}

TEST(Clipboard, TimestampsAndRefusals) {
  TRequestor requestor(DisplayName());
  const Atom property = requestor.Intern("VIZOR_TEST_PASTE");
  const Atom utf8 = requestor.Intern("UTF8_STRING");
  const Atom timestamp = requestor.Intern("TIMESTAMP");
  // Claimed without a time: the server's own, never CurrentTime (ICCCM).
  const Time before = requestor.ServerTime();
  ASSERT_TRUE(TClipboard::Instance().SetText("#000000"));
  TReply reply = requestor.Convert(timestamp, property);
  ASSERT_EQ(reply.Items.size(), 1u);
  EXPECT_NE(static_cast<Time>(reply.Items[0]), CurrentTime);
  EXPECT_GE(static_cast<Time>(reply.Items[0]), before);

  // Claimed with the time of the user's action, as a key press gives it.
  const Time claim = requestor.ServerTime();
  ASSERT_TRUE(TClipboard::Instance().SetText("#010203", static_cast<uint32_t>(claim)));

  reply = requestor.Convert(timestamp, property);
  EXPECT_EQ(reply.Type, XA_INTEGER);
  ASSERT_EQ(reply.Items.size(), 1u);
  EXPECT_EQ(static_cast<Time>(reply.Items[0]), claim) << "TIMESTAMP is the time of the claim";

  struct TCase {
    const char* What;
    Atom Target;
    Time When;
    bool Answered;
  };
  const TCase cases[] = {
      {"at the claim", utf8, claim, true},
      {"at CurrentTime", utf8, CurrentTime, true},
      {"later", utf8, requestor.ServerTime(), true},
      {"before the claim: the previous owner's", utf8, claim - 1, false},
      {"a target we do not have", requestor.Intern("image/png"), CurrentTime, false},
      {"a target we do not have, by name alone", requestor.Intern("SAVE_TARGETS"), CurrentTime, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    reply = requestor.Convert(c.Target, property, c.When);
    ASSERT_TRUE(reply.Notified) << "every request is answered, a refusal too";
    EXPECT_EQ(reply.Property, c.Answered ? property : None);
    if (c.Answered) {
      EXPECT_EQ(reply.Bytes, "#010203");
    }
    EXPECT_EQ(requestor.Read(property).Type, None) << "nothing written for a refusal";
  }

  // Requestors from before ICCCM name no property: the answer goes into the target's name.
  reply = requestor.Convert(utf8, None);
  EXPECT_EQ(reply.Property, utf8);
  EXPECT_EQ(reply.Bytes, "#010203");
}

TEST(Clipboard, MultipleConvertsEachPairAndMarksTheRefusedOnes) {
  TRequestor requestor(DisplayName());
  ASSERT_TRUE(TClipboard::Instance().SetText("0,0,255 (0000FF)"));
  const Atom utf8 = requestor.Intern("UTF8_STRING"), targets = requestor.Intern("TARGETS"),
             png = requestor.Intern("image/png"), multiple = requestor.Intern("MULTIPLE");
  const Atom p1 = requestor.Intern("VIZOR_P1"), p2 = requestor.Intern("VIZOR_P2"),
             p3 = requestor.Intern("VIZOR_P3"), p4 = requestor.Intern("VIZOR_P4"),
             p5 = requestor.Intern("VIZOR_P5"), list = requestor.Intern("VIZOR_MULTIPLE");
  const std::vector<long> pairs = {long(utf8), long(p1), long(png), long(p2), long(targets),
                                   long(p3), long(XA_STRING), long(p4), long(multiple), long(p5)};
  XChangeProperty(requestor.Dpy(), requestor.Id(), list, requestor.Intern("ATOM_PAIR"), 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(pairs.data()),
                  static_cast<int>(pairs.size()));
  const TReply reply = requestor.Convert(multiple, list);
  ASSERT_EQ(reply.Property, list);
  EXPECT_EQ(reply.Type, requestor.Intern("ATOM_PAIR"));
  const std::vector<long> answered = {long(utf8), long(p1), long(png), None, long(targets),
                                      long(p3), long(XA_STRING), long(p4), long(multiple), None};
  EXPECT_EQ(reply.Items, answered) << "refused pairs have None for their property";
  EXPECT_EQ(requestor.Read(p1).Bytes, "0,0,255 (0000FF)");
  EXPECT_EQ(requestor.Read(p2).Type, None);
  EXPECT_EQ(Names(requestor, requestor.Read(p3).Items), AllTargets);
  EXPECT_EQ(requestor.Read(p4).Type, XA_STRING);
  EXPECT_EQ(requestor.Read(p5).Type, None) << "no MULTIPLE inside MULTIPLE";

  // MULTIPLE without its list of pairs is refused.
  EXPECT_EQ(requestor.Convert(multiple, requestor.Intern("VIZOR_NO_SUCH_LIST")).Property, None);
}

// However long the list, every pair is answered: converted, or None in its place. A pair whose
// property cannot be written (an atom the server does not have) was not converted.
TEST(Clipboard, MultipleAnswersEveryPairOfALongList) {
  TRequestor requestor(DisplayName());
  const std::string text = "#0000ff";
  ASSERT_TRUE(TClipboard::Instance().SetText(text));
  const Atom utf8 = requestor.Intern("UTF8_STRING"), png = requestor.Intern("image/png"),
             list = requestor.Intern("VIZOR_MULTIPLE"), atomPair = requestor.Intern("ATOM_PAIR");
  // An atom beyond every one the server has made (their ids count up from 1).
  const Atom noAtom = requestor.Intern("VIZOR_LAST_ATOM") + 1000;
  constexpr int Pairs = 200;
  constexpr int Unwritable = 70, Refused = 150;  // both past the first 64
  std::vector<long> pairs, expected;
  for (int i = 0; i < Pairs; ++i) {
    const Atom property = i == Unwritable ? noAtom : requestor.Intern(("VIZOR_P" + std::to_string(i)).c_str());
    const Atom target = i == Refused ? png : utf8;
    pairs.insert(pairs.end(), {long(target), long(property)});
    expected.insert(expected.end(), {long(target), i == Unwritable || i == Refused ? long(None) : long(property)});
  }
  XChangeProperty(requestor.Dpy(), requestor.Id(), list, atomPair, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
  const TReply reply = requestor.Convert(requestor.Intern("MULTIPLE"), list);
  ASSERT_EQ(reply.Property, list);
  EXPECT_EQ(reply.Type, atomPair);
  EXPECT_EQ(reply.Items, expected);
  for (int i = 0; i < Pairs; ++i) {
    if (i == Unwritable) continue;
    SCOPED_TRACE("pair " + std::to_string(i));
    const TReply pair = requestor.Read(static_cast<Atom>(pairs[2 * i + 1]));
    EXPECT_EQ(pair.Bytes, i == Refused ? "" : text);
  }
  // The same list once more: what was learnt of the requestor's window changes nothing.
  XChangeProperty(requestor.Dpy(), requestor.Id(), list, atomPair, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
  EXPECT_EQ(requestor.Convert(requestor.Intern("MULTIPLE"), list).Items, expected);
}

// Another program's copy (SelectionClear) ends ours: the text is dropped and pastes get the
// other program's; our next copy takes the clipboard back.
TEST(Clipboard, ANewOwnerTakesItOver) {
  TClipboard& clipboard = TClipboard::Instance();
  ASSERT_TRUE(clipboard.SetText("#0000ff"));
  // -quiet keeps xclip in the foreground, serving until it loses the clipboard.
  TChild other({"xclip", "-selection", "clipboard", "-i", "-quiet"}, DisplayName(), "elsewhere");
  ASSERT_TRUE(WaitUntil([&] { return !clipboard.Owns(); })) << other.Err();
  EXPECT_EQ(clipboard.Text(), "");
  EXPECT_EQ(Paste().Out, "elsewhere");

  ASSERT_TRUE(clipboard.SetText("#010203"));
  EXPECT_TRUE(other.Wait()) << "xclip ends once it has lost the clipboard";
  EXPECT_EQ(Paste().Out, "#010203");
}

// A claim older than the current owner's is refused by the server: SetText says so and owns
// nothing.
TEST(Clipboard, AnOlderClaimLoses) {
  TRequestor other(DisplayName());
  const Time early = other.ServerTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Time late = other.ServerTime();
  ASSERT_LT(early, late);
  XSetSelectionOwner(other.Dpy(), other.Intern("CLIPBOARD"), other.Id(), late);
  XSync(other.Dpy(), False);

  TClipboard& clipboard = TClipboard::Instance();
  EXPECT_FALSE(clipboard.SetText("#000000", static_cast<uint32_t>(early)));
  EXPECT_FALSE(clipboard.Owns());
  EXPECT_EQ(clipboard.Text(), "");
  EXPECT_TRUE(clipboard.SetText("#000000")) << "with the server's time now it wins";
  EXPECT_EQ(Paste().Out, "#000000");
}

// A requestor that is gone by the time we answer costs nothing: no X error reaches the
// program, and the next paste is answered as usual.
TEST(Clipboard, ARequestorThatVanishedIsNoError) {
  ASSERT_TRUE(TClipboard::Instance().SetText("#0000ff"));
  Settle();
  const unsigned long errorsBefore = IgnoredXErrorCount();
  {
    TRequestor gone(DisplayName());
    XConvertSelection(gone.Dpy(), gone.Intern("CLIPBOARD"), gone.Intern("UTF8_STRING"),
                      gone.Intern("VIZOR_TEST_PASTE"), gone.Id(), CurrentTime);
    XConvertSelection(gone.Dpy(), gone.Intern("CLIPBOARD"), gone.Intern("MULTIPLE"),
                      gone.Intern("VIZOR_TEST_PASTE"), gone.Id(), CurrentTime);
    XSync(gone.Dpy(), False);
  }  // its connection, and so its window, ends before we have seen the requests
  Settle();
  EXPECT_EQ(IgnoredXErrorCount(), errorsBefore);
  EXPECT_EQ(Paste().Out, "#0000ff");
}

TEST(Clipboard, HandOverWithoutAManagerKeepsTheClipboard) {
  ASSERT_TRUE(TClipboard::Instance().SetText("#0000ff"));
  EXPECT_FALSE(TClipboard::HandOver());
  EXPECT_TRUE(TClipboard::Instance().Owns()) << "the clipboard stays ours until we end";
}

}  // namespace
