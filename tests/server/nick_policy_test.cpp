/*
 * Tests how a claimed nick becomes the one others see, first by tables of examples and then by
 * thousands of generated claims. VisibleForm is checked alone, ChooseNick against a Present, which
 * holds the lookalike keys of the nicks in use and answers whether a key is taken. For the
 * generated part Claims makes the input and WellFormed judges what came out. The generators start
 * from fixed seeds, so a failing round comes again on the next run.
 */
#include "server/nick_policy.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace kestrovia::server {
namespace {

struct VisibleCase {
  const char* name;
  Bytes claimed;
  Bytes visible;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // struct's raw bytes.
  friend void PrintTo(const VisibleCase& c, std::ostream* os) { *os << c.name; }
};

class Visible : public testing::TestWithParam<VisibleCase> {};

TEST_P(Visible, GivesTheNickOthersSee) { EXPECT_EQ(VisibleForm(GetParam().claimed, 16), GetParam().visible); }

// The limit is 16 bytes. In CallUpAtTheCut nine x and "CallUp:" fill it exactly, so the cut takes
// only the last "a" and the colon still has to go. In CutLeavesNoTrailingSpace 15 letters and a
// space fill it, and trimming that space leaves 15 bytes. ControlBytes gives its length, 5,
// because the zero byte would otherwise end the literal.
INSTANTIATE_TEST_SUITE_P(NickPolicy, Visible,
                         testing::Values(VisibleCase{"Plain", "anna", "anna"},
                                         VisibleCase{"Windows1250Kept", "\x8Aim\xF9nek", "\x8Aim\xF9nek"},
                                         VisibleCase{"CutToTheLimit", "abcdefghijklmnopq", "abcdefghijklmnop"},
                                         VisibleCase{"ControlBytes", Bytes("a\0b\x1F\x7F", 5), "a?b??"},
                                         VisibleCase{"FrameAndListBytes", "a|b$c\x80\xF0", "a?b?c?\xF0"},
                                         // Only a list mark that would read as the list's close goes.
                                         VisibleCase{"LeadingListMark", "\xF0ura", "?ura"},
                                         VisibleCase{"ListMarkBehindSpaces", "  \xF0ura", "?ura"},
                                         VisibleCase{"EveryCallUpLosesItsColon", "CallUp:CallUp:", "CallUp?CallUp?"},
                                         // Cut first, so that the cut cannot leave a whole "CallUp:" behind.
                                         VisibleCase{"CallUpAtTheCut", "xxxxxxxxxCallUp:a", "xxxxxxxxxCallUp?"},
                                         VisibleCase{"CallUpMadeByDroppingASoftHyphen", "Call\xADUp:x", "CallUp?x"},
                                         VisibleCase{"LowerCaseIsHarmless", "callup:a", "callup:a"},
                                         VisibleCase{"SpacesTrimmedAndMadeOne", "  a  \xA0 b  ", "a b"},
                                         VisibleCase{"InvisibleBytesGo", "a\xAD\x81\x83\x88\x90\x98z", "az"},
                                         VisibleCase{"NoBreakSpacesOnly", "\xA0\xA0", ""},
                                         VisibleCase{"CutLeavesNoTrailingSpace", "abcdefghijklmno pq",
                                                     "abcdefghijklmno"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The nicks present in a test, by lookalike key.
struct Present {
  std::set<Bytes> keys;
  explicit Present(std::initializer_list<BytesView> nicks) {
    // Only keys are kept, so nicks that look alike share one entry.
    for (const auto nick : nicks) keys.insert(LookalikeKey(nick));
  }
  // The function looks its argument up as it stands, so it must be given a lookalike key, not a
  // nick. It holds a pointer to this object, which has to outlive it; the tests keep theirs in a
  // local variable for that.
  std::function<bool(BytesView)> Taken() const {
    return [this](BytesView key) { return keys.count(Bytes(key)) > 0; };
  }
};

struct ChoiceCase {
  const char* name;
  Bytes claimed;
  Bytes shown;
  NickChoice::Why why;
  friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

// With "anna", "anna (2)" and "abcdefghijklmnop" present, 16 bytes at most.
TEST_P(Choice, NumbersTakenAndLookalikeNicksAndNamesTheNameless) {
  const Present present{"anna", "anna (2)", "abcdefghijklmnop"};
  const NickChoice choice = ChooseNick(GetParam().claimed, 16, present.Taken());
  EXPECT_EQ(choice.shown, GetParam().shown);
  // The reason is checked apart from the nick, since a number does not tell it: "identificati (2)"
  // is numbered but kNotUsable, not kTaken.
  EXPECT_EQ(choice.why, GetParam().why);
}

using Why = NickChoice::Why;
// "anna (7)" loses its own number, "anna" and "anna (2)" are present, so 3 is the first one free.
// The number counts towards the 16 bytes: " (2)" needs 4, which leaves 12 of "abcdefghijklmnop".
// The literal "\xB8" stands apart from "a" because a hex escape takes in every hex digit that
// follows.
INSTANTIATE_TEST_SUITE_P(
    NickPolicy, Choice,
    testing::Values(ChoiceCase{"Free", "petr", "petr", Why::kAsClaimed},
                    ChoiceCase{"Taken", "anna", "anna (3)", Why::kTaken},
                    ChoiceCase{"TakenInAnotherCase", "ANNA", "ANNA (3)", Why::kTaken},
                    ChoiceCase{"TakenWithDiacritics", "\x8Aim", "\x8Aim", Why::kAsClaimed},
                    ChoiceCase{"LookalikeBySoftHyphen", "an\xADna", "anna (3)", Why::kTaken},
                    ChoiceCase{"LookalikeBySpaces", " anna\xA0", "anna (3)", Why::kTaken},
                    ChoiceCase{"NumberingCannotBeClaimed", "anna (7)", "anna (3)", Why::kTaken},
                    ChoiceCase{"NumberingWithoutItsSpace", "anna(2)", "anna (3)", Why::kTaken},
                    ChoiceCase{"NumberingSpacedOut", "anna ( 2 ) ((3))", "anna (3)", Why::kTaken},
                    ChoiceCase{"ParenthesesAloneAreANick", "(2)", "(2)", Why::kAsClaimed},
                    ChoiceCase{"WordsInParenthesesKept", "petr (x2)", "petr (x2)", Why::kAsClaimed},
                    ChoiceCase{"NumberingOfAFreeNick", "petr (2)", "petr", Why::kNotUsable},
                    ChoiceCase{"NumberedWithinTheLimit", "abcdefghijklmnop", "abcdefghijkl (2)", Why::kTaken},
                    ChoiceCase{"Reserved", "identification", "identificati (2)", Why::kNotUsable},
                    ChoiceCase{"ReservedInAnyCaseAndSpacing", " Identi fication ", "Identi ficat (2)", Why::kNotUsable},
                    ChoiceCase{"Empty", "", "host", Why::kNotUsable},
                    ChoiceCase{"SpacesOnly", "   ", "host", Why::kNotUsable},
                    ChoiceCase{"InvisibleOnly", "\xA0\xAD\x98", "host", Why::kNotUsable},
                    ChoiceCase{"FaintMarksOnly", "\xB8 \xB7.", "host", Why::kNotUsable},
                    ChoiceCase{"FaintMarksBesideALetter",
                               "\xB8"
                               "a",
                               "\xB8"
                               "a",
                               Why::kAsClaimed}),
    [](const auto& info) { return std::string(info.param.name); });

// Generated claims, as an adversary would choose them.
class Claims {
 public:
  explicit Claims(unsigned seed) : random_(seed) {}

  // Gives 0 to n - 1. `n` must be at least 1, as 0 - 1 would wrap round to the largest
  // std::size_t; Pick therefore needs a non-empty `from`.
  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  char Pick(BytesView from) { return from[Below(from.size())]; }

  // A nick as the server shows it: letters (both cases of Windows-1250
  // ones), digits and single inner spaces.
  Bytes Nick() {
    static const Bytes kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\x8A\x9A\x8E\x9E\xC8\xE8\xD8\xF8\xC1\xE1\xA3"
        "\xB3";
    Bytes nick;
    const std::size_t length = 1 + Below(10);
    // A space is never put first or last, but two may fall side by side, which VisibleForm then
    // makes one. With 10 bytes at most, the limit of 32 cuts nothing.
    for (std::size_t i = 0; i < length; ++i) nick += (i > 0 && i + 1 < length && Below(6) == 0) ? ' ' : Pick(kLetters);
    return VisibleForm(nick, 32);
  }
  // What prints as nothing, or (`spaces`) as spaces only.
  Bytes Faint(std::size_t most) {
    static const Bytes kFaint = ".,'`\xB8\xFF\xB7\xB4\xA8\xBD\xA1\xA2\xB2";
    // One mark is certain and up to `most` - 1 follow, so the result is never empty.
    Bytes out(1, kFaint[Below(kFaint.size())]);
    for (std::size_t i = Below(most); i > 0; --i) out += kFaint[Below(kFaint.size())];
    return out;
  }
  Bytes Invisible(std::size_t most, bool spaces = true) {
    static const Bytes kInvisible = "\xAD\x81\x83\x88\x90\x98 \xA0";
    Bytes out;
    // The six invisible bytes come first in kInvisible and the two spaces last, so a prefix of 6
    // leaves the spaces out. The order of that literal must be kept. The result may be empty.
    for (std::size_t i = Below(most + 1); i > 0; --i) out += Pick(BytesView(kInvisible).substr(0, spaces ? 8 : 6));
    return out;
  }
  // A number in parentheses as it might be made to read like the server's
  // numbering " (N)": any spacing (no-break spaces too), doubled
  // parentheses, leading zeros, invisible bytes between.
  Bytes NumberingLike() {
    // Up to two spaces of one kind, then at most one invisible byte.
    auto spaces = [this] { return Bytes(Below(3), Below(2) ? ' ' : '\xA0') + Invisible(1, false); };
    Bytes out = spaces() + Bytes(1 + Below(2), '(') + spaces();
    for (std::size_t i = 1 + Below(3); i > 0; --i) out += static_cast<char>('0' + Below(10));
    // The closing parentheses are drawn apart from the opening ones, so the pairs may not match,
    // as in "((07)".
    return out + spaces() + Bytes(1 + Below(2), ')') + spaces();
  }
  // `nick` as it might be made to look the same: letters in the other case,
  // invisible bytes anywhere, spaces made no-break ones or runs, spaces at
  // either end, and numbering like the server's behind.
  Bytes LookalikeOf(BytesView nick) {
    Bytes out = Invisible(3);
    for (const char c : nick) {
      char shown = c;
      if (Below(2) == 0) {
        // Plain char may be signed, and then 0x8A would be negative and fail the comparisons
        // below. The bytes above ASCII change only from capital to small, 0x8A to 0x9A or 0xC8 to
        // 0xE8; those outside the ranges stay as they are.
        const auto byte = static_cast<unsigned char>(c);
        if (c >= 'a' && c <= 'z')
          shown = static_cast<char>(c - 32);
        else if (c >= 'A' && c <= 'Z')
          shown = static_cast<char>(c + 32);
        else if (byte == 0x8A || byte == 0x8E)
          shown = static_cast<char>(byte + 0x10);
        else if (byte >= 0xC0 && byte <= 0xDE)
          shown = static_cast<char>(byte + 0x20);
      }
      out += c == ' ' ? Bytes(1 + Below(3), Below(2) ? ' ' : '\xA0') : Bytes(1, shown);
      // Without spaces here, so that the nick is not split where it had none.
      if (Below(4) == 0) out += Invisible(2, false);
    }
    // At most two numberings. With invisible bytes gone and each run of spaces made one, a
    // numbering takes up to 10 bytes, as in " (( 123 ))", so 10 bytes of nick and two of these
    // make 30, within the limit of 32 the test uses.
    for (std::size_t i = Below(3); i > 0; --i) out += NumberingLike();
    return out + Invisible(3);
  }
  Bytes AnyBytes() {
    Bytes out;
    // 0 to 47 bytes of any value, zero included, so a claim may well be longer than the limit it
    // is tried with.
    for (std::size_t i = Below(48); i > 0; --i) out += static_cast<char>(Below(256));
    return out;
  }

 private:
  std::mt19937 random_;
};

bool WellFormed(BytesView shown, std::size_t max_bytes) {
  // Emptiness is tested first because front() and back() need at least one byte.
  if (shown.empty() || shown.size() > max_bytes || shown.front() == ' ' || shown.back() == ' ') return false;
  if (shown.find("  ") != BytesView::npos || shown.find("CallUp:") != BytesView::npos) return false;
  // This byte is refused only at the front; further in it may stay.
  if (static_cast<unsigned char>(shown.front()) == 0xF0) return false;
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '$' || c == '|' || byte == 0x80 || byte == 0xA0 || byte == 0xAD)
      return false;
    if (byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98) return false;
  }
  // Cleaning a shown nick once more must change nothing; that also catches what the checks above
  // do not list.
  return VisibleForm(shown, max_bytes) == shown && !IsReservedNick(shown);
}

TEST(NickPolicy, AnyNickThatLooksLikeAPresentOneIsNumbered) {
  Claims claims(20221);
  for (int i = 0; i < 5000; ++i) {
    const Bytes present = claims.Nick();
    const Present others{present};
    const Bytes claimed = claims.LookalikeOf(present);
    const NickChoice choice = ChooseNick(claimed, 32, others.Taken());
    // Keys are compared, not bytes, so a nick that differs only in case or invisible bytes fails
    // as well.
    ASSERT_NE(LookalikeKey(choice.shown), LookalikeKey(present)) << "claim '" << claimed << "' of '" << present << "'";
    ASSERT_EQ(choice.why, NickChoice::Why::kTaken) << "claim '" << claimed << "' of '" << present << "'";
    ASSERT_TRUE(WellFormed(choice.shown, 32)) << "'" << choice.shown << "'";
  }
}

TEST(NickPolicy, AnyNickThatShowsAsEmptyIsRefused) {
  Claims claims(8421504);
  // With "host" itself in use, the nick given to the nameless has to be numbered too, and the
  // reason must still be kNotUsable.
  const Present others{"host"};
  for (int i = 0; i < 5000; ++i) {
    // Invisible bytes, and the faint marks that read as nothing beside them.
    Bytes claimed = claims.Invisible(40);
    // Every second round puts 1 to 8 faint marks together at any place, both ends included.
    if (i % 2 == 1) claimed.insert(claims.Below(claimed.size() + 1), claims.Faint(8));
    const NickChoice choice = ChooseNick(claimed, 32, others.Taken());
    ASSERT_EQ(choice.shown, "host (2)") << "'" << claimed << "'";
    ASSERT_EQ(choice.why, NickChoice::Why::kNotUsable);
  }
}

// Any bytes at all: the nick shown is visible, cleaned, within the limit,
// not reserved, like nobody else's, and in the server's numbering form only
// when the server numbered it.
TEST(NickPolicy, AnyClaimGivesAVisibleNickOfItsOwn) {
  Claims claims(4555);
  for (int i = 0; i < 20000; ++i) {
    // The views point to temporary nicks that last until the end of this statement, which is
    // enough because Present stores only the keys.
    const Present others{claims.Nick(), claims.Nick(), "identification (2)"};
    const Bytes claimed = claims.AnyBytes();
    // 8 to 39 bytes; the least still holds "host (2)", which is exactly 8.
    const std::size_t max_bytes = 8 + claims.Below(32);
    const NickChoice choice = ChooseNick(claimed, max_bytes, others.Taken());
    ASSERT_TRUE(WellFormed(choice.shown, max_bytes)) << "'" << claimed << "' -> '" << choice.shown << "'";
    ASSERT_FALSE(others.keys.count(LookalikeKey(choice.shown))) << choice.shown;
    // A nick that was cut, cleaned or numbered must carry another reason, so kAsClaimed promises
    // the very bytes of the claim.
    if (choice.why == NickChoice::Why::kAsClaimed) {
      ASSERT_EQ(choice.shown, claimed);
    }
  }
}

}  // namespace
}  // namespace kestrovia::server
