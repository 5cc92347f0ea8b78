// Shared text helpers: tokenizer, info strings, bounded formatting and paths.
#include "game/zv_shared.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/shared_hooks.h"

namespace {

using shared_hooks::Printed;

// Fills destinations before a call, so a byte written past the limit shows up as a change. Test
// inputs must not contain '#', since a stray copy of it would look untouched.
constexpr char kCanary = '#';

// A destination with guard bytes behind it: every write must stay inside
// the size handed to the helper.
struct Guarded {
    // Must stay larger than every size the tests pass, at present 64 at most, or no guard bytes
    // would be left to check.
    static constexpr std::size_t kCap = 1100;
    char buf[kCap];

    // The fill leaves no terminator anywhere, so buf may be read as a string only after a helper
    // has terminated it. Tests with size 0 therefore inspect bytes instead.
    Guarded() { std::memset(buf, kCanary, sizeof buf); }
    // True when nothing at or after offset `from` was touched.
    bool UntouchedFrom(std::size_t from) const {
        for (std::size_t i = from; i < kCap; i++) {
            if (buf[i] != kCanary) {
                return false;
            }
        }
        return true;
    }
};

// ---------------------------------------------------------------------------
// COM_Parse

struct ParseStep {
    // Handed to COM_Parse unchanged. With false, a line break before the next token ends the call
    // with an empty token.
    bool allowLineBreaks;
    std::string token;
    long cursor;  // offset into the text after the call, -1 for a null cursor
};

// The steps of a case share one cursor, so each expectation depends on the calls before it, and
// inserting a step shifts the meaning of those that follow.
struct ParseCase {
    const char *name;
    std::string text;
    std::vector<ParseStep> steps;
};

// GoogleTest finds this overload by argument lookup and shows the short name in failure messages
// in place of a raw dump of the struct.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class ComParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ComParseTable, GivesTokensAndCursors) {
    const ParseCase &c = GetParam();
    const char *cursor = c.text.c_str();
    for (std::size_t i = 0; i < c.steps.size(); i++) {
        const ParseStep &step = c.steps[i];
        const char *token = COM_Parse(&cursor, step.allowLineBreaks);
        // Stops the test here because building a std::string from a null pointer on the next line
        // is undefined.
        ASSERT_NE(token, nullptr) << "step " << i;
        EXPECT_EQ(std::string(token), step.token) << "step " << i;
        // A null cursor means the text is used up. The loop ends here, so a step with cursor -1
        // has to be the last of its case; later ones would not run.
        if (step.cursor < 0) {
            EXPECT_EQ(cursor, nullptr) << "step " << i;
            break;
        }
        // Must be fatal: the subtraction below has a meaning only when the cursor still points
        // into c.text.
        ASSERT_NE(cursor, nullptr) << "step " << i;
        EXPECT_EQ(cursor - c.text.c_str(), step.cursor) << "step " << i;
    }
}

// An empty token alone does not mean the end of the text. In "a\nb" the second call, with breaks
// disallowed, gives "" and cursor 2, just past the newline, and the next call gives "b" at 3. Only
// a null cursor marks the end. In "a\n  b" the stopped call also consumes the blanks and lands on
// 4. The high_bytes_separate literals are split so that the hex escapes do not swallow the letters
// b and c after them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComParseTable,
    ::testing::Values(
        ParseCase{"two_words", "  abc def", {{true, "abc", 5}, {true, "def", 9}, {true, "", -1}}},
        ParseCase{"empty_text", "", {{true, "", -1}}},
        ParseCase{"only_blanks", " \t\r\n ", {{false, "", -1}}},
        ParseCase{"line_comment_then_word", "// comment\n   word", {{true, "word", 18}, {true, "", -1}}},
        ParseCase{"block_comment", "/* a b\n c */x y", {{true, "x", 13}, {true, "y", 15}}},
        ParseCase{"unclosed_block_comment", "/* never closed", {{true, "", -1}}},
        // A newline inside a block comment is not a skipped line break.
        ParseCase{"block_comment_newline_not_a_break", "a /*\n*/ b", {{true, "a", 1}, {false, "b", 9}}},
        ParseCase{"stop_at_line_end",
                  "a\nb",
                  {{true, "a", 1}, {false, "", 2}, {false, "b", 3}, {true, "", -1}}},
        ParseCase{"stop_then_allow", "a\n  b", {{true, "a", 1}, {false, "", 4}, {true, "b", 5}}},
        ParseCase{"line_comment_ends_line", "a // c\nb", {{true, "a", 1}, {false, "", 7}, {true, "b", 8}}},
        ParseCase{"comment_marks_inside_word", "a//b c/*d", {{true, "a//b", 4}, {true, "c/*d", 9}}},
        ParseCase{"quote_inside_word", "ab\"cd ef", {{true, "ab\"cd", 5}, {true, "ef", 8}}},
        ParseCase{"quoted_keeps_blanks_and_slashes",
                  "\"a b // c /* d\" e",
                  {{true, "a b // c /* d", 15}, {true, "e", 17}}},
        ParseCase{"quoted_spans_lines", "\"x\ny\" z", {{false, "x\ny", 5}, {false, "z", 7}}},
        ParseCase{"empty_quotes", "\"\" x", {{true, "", 2}, {true, "x", 4}}},
        ParseCase{"unclosed_quote", "\"abc", {{true, "abc", 4}, {true, "", -1}}},
        ParseCase{"high_bytes_separate",
                  "a\x80" "b\xff" "c\xa0\xa0",
                  {{true, "a", 1}, {true, "b", 3}, {true, "c", 5}, {true, "", -1}}}));

// Lets a caller go on parsing after the text has run out: the result is still a readable empty
// string, never a null token.
TEST(ComParse, NullCursorGivesEmptyTokenAndStaysNull) {
    const char *cursor = nullptr;
    const char *token = COM_Parse(&cursor, true);
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, "");
    EXPECT_EQ(cursor, nullptr);
}

TEST(ComParse, WordLengthLimit) {
    // 1023 characters fit the token buffer whole.
    const std::string fits = std::string(1023, 'w') + " next";
    const char *cursor = fits.c_str();
    EXPECT_EQ(std::string(COM_Parse(&cursor, true)), std::string(1023, 'w'));
    // The cursor rests on the blank right behind the word, not on the start of the next word.
    EXPECT_EQ(cursor - fits.c_str(), 1023);

    // 1024 or more give the empty token, but the run is still consumed.
    for (std::size_t len : {std::size_t{1024}, std::size_t{5000}}) {
        // The trailing word shows that an overlong run is dropped as a whole. If only part of it
        // were consumed, the second call would return leftover 'w' characters instead of "next".
        const std::string tooLong = std::string(len, 'w') + " next";
        cursor = tooLong.c_str();
        EXPECT_STREQ(COM_Parse(&cursor, true), "") << len;
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(static_cast<std::size_t>(cursor - tooLong.c_str()), len);
        EXPECT_STREQ(COM_Parse(&cursor, true), "next") << len;
    }
}

// Quoted text is treated differently from a bare word: past the limit it is cut, not replaced by
// the empty token.
TEST(ComParse, QuotedStringKeepsFirst1024Characters) {
    std::string inner;
    for (int i = 0; i < 1030; i++) {
        // Cycling letters instead of one repeated character make a lost or shifted character
        // visible in the comparison.
        inner += static_cast<char>('a' + i % 26);
    }
    const std::string text = "\"" + inner + "\" after";
    const char *cursor = text.c_str();
    EXPECT_EQ(std::string(COM_Parse(&cursor, true)), inner.substr(0, 1024));
    // The whole quoted run is consumed although only 1024 characters are kept: 1030 characters
    // plus two quotes put the cursor at 1032.
    EXPECT_EQ(static_cast<std::size_t>(cursor - text.c_str()), inner.size() + 2);
    EXPECT_STREQ(COM_Parse(&cursor, true), "after");
}

// ---------------------------------------------------------------------------
// Info strings

// A 512-byte info buffer with guard bytes behind it.
class InfoString : public ::testing::Test {
protected:
    // The 32 extra bytes lie behind the size limit and keep the fill value for GuardIntact.
    char storage[MAX_INFO_STRING + 32];
    char *s = storage;

    void SetUp() override {
        std::memset(storage, kCanary, sizeof storage);
        // The captured output is shared between tests, so text left by an earlier one would spoil
        // the exact comparison.
        Printed().clear();
    }
    void Set(const std::string &text) {
        // Strictly less, to leave room for the terminator: 511 characters is the longest start
        // text. ASSERT macros need a function returning void, so Set cannot return a value.
        ASSERT_LT(text.size(), static_cast<std::size_t>(MAX_INFO_STRING));
        std::memcpy(s, text.c_str(), text.size() + 1);
    }
    // Looks only from offset 512 onwards. Bytes between the end of the string and that limit
    // belong to the helper and may change freely.
    bool GuardIntact() const {
        for (std::size_t i = MAX_INFO_STRING; i < sizeof storage; i++) {
            if (storage[i] != kCanary) {
                return false;
            }
        }
        return true;
    }
};

// A string of exactly len characters holding a single pair.
std::string InfoOfLength(std::size_t len) {
    // The fixed part "\f\" takes three characters, so len must be at least 3 or the unsigned
    // subtraction wraps. A len of 507 gives 504 'x' characters.
    return "\\f\\" + std::string(len - 3, 'x');
}

// A refused call is described by an after equal to before plus the exact message. An empty printed
// demands that nothing was printed.
struct SetCase {
    const char *name;
    std::string before;
    std::string key;
    // A raw pointer because std::string cannot express null. It must point to storage that
    // outlives the case, such as a literal or the kValue constants below; a temporary's c_str()
    // would dangle.
    const char *value;  // null for a null value
    std::string after;
    std::string printed;
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

const std::string kKey63(63, 'k');
const std::string kKey64(64, 'k');
const std::string kValue63(63, 'v');
const std::string kValue64(64, 'v');
const std::string kLimitMsg = "Keys and values must be less than 64 characters.\n";
const std::string kLengthMsg = "Info string length exceeded\n";

// InfoString already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class InfoSetTable : public InfoString, public ::testing::WithParamInterface<SetCase> {};

TEST_P(InfoSetTable, SetsOrRefuses) {
    const SetCase &c = GetParam();
    Set(c.before);
    Info_SetValueForKey(s, c.key.c_str(), c.value);
    EXPECT_EQ(std::string(s), c.after);
    EXPECT_EQ(Printed(), c.printed);
    // Checked for refused calls too, so a value that is too long may not spill before it is
    // rejected.
    EXPECT_TRUE(GuardIntact());
}

// The length limit counts the finished string: 507 plus the four characters of "\k\v" is 511 and
// fits with its terminator, while 508 plus 4 is 512 and is refused. In too_long_drops_old_pair
// removal comes first and leaves 505 characters; "\k\longvalue" would add 12, giving 517. In the
// top-bit cases 0xdc masked to 7 bits is 0x5c, a backslash, 0xbb is a semicolon and 0xa2 a quote,
// so masking would create a new "rate" key.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoSetTable,
    ::testing::Values(
        SetCase{"append_to_empty", "", "name", "Bob", "\\name\\Bob", ""},
        SetCase{"replace_moves_to_end", "\\name\\Bob\\skin\\x", "name", "Al", "\\skin\\x\\name\\Al", ""},
        SetCase{"empty_value_removes", "\\name\\Bob\\skin\\x", "name", "", "\\skin\\x", ""},
        SetCase{"null_value_removes", "\\name\\Bob\\skin\\x", "name", nullptr, "\\skin\\x", ""},
        SetCase{"key_63_fits", "", kKey63, "v", "\\" + kKey63 + "\\v", ""},
        SetCase{"key_64_refused", "\\a\\b", kKey64, "v", "\\a\\b", kLimitMsg},
        SetCase{"value_63_fits", "", "k", kValue63.c_str(), "\\k\\" + kValue63, ""},
        SetCase{"value_64_refused", "\\a\\b", "k", kValue64.c_str(), "\\a\\b", kLimitMsg},
        SetCase{"backslash_refused", "\\a\\b", "k", "x\\y", "\\a\\b", "Can't use keys or values with a \\\n"},
        SetCase{"semicolon_refused", "\\a\\b", "a", "x;y", "\\a\\b", "Can't use keys or values with a semicolon\n"},
        SetCase{"quote_refused", "\\a\\b", "k\"", "v", "\\a\\b", "Can't use keys or values with a \"\n"},
        // The backslash check runs over key and value before the semicolon check.
        SetCase{"backslash_checked_first", "\\a\\b", "k;", "x\\y", "\\a\\b", "Can't use keys or values with a \\\n"},
        SetCase{"quote_checked_before_length", "\\a\\b", kKey64 + "\"", "v", "\\a\\b",
                "Can't use keys or values with a \"\n"},
        SetCase{"reaches_511", InfoOfLength(507), "k", "v", InfoOfLength(507) + "\\k\\v", ""},
        SetCase{"would_reach_512", InfoOfLength(508), "k", "v", InfoOfLength(508), kLengthMsg},
        // The old pair is gone even when the new one does not fit.
        SetCase{"too_long_drops_old_pair", "\\k\\o" + InfoOfLength(505), "k", "longvalue", InfoOfLength(505),
                kLengthMsg},
        // Bytes outside printable ASCII are dropped: masked to 7 bits they
        // would become the separators the checks just refused.
        SetCase{"top_bit_and_controls",
                "",
                "k",
                "A\xc1" "\x01" "B\x7f" "C\x80\x9f\xe4",
                "\\k\\ABC",
                ""},
        SetCase{"top_bit_separators_add_no_keys", "", "name", "x\xdc" "rate\xdc" "1\xbb\xa2", "\\name\\xrate1", ""}));

// A missing key and a key without a value both give an empty string, so callers cannot tell them
// apart. Matching is on the whole key with its case, the leading backslash is optional, and the
// first of two equal keys wins.
TEST(InfoValueForKey, FindsExactKey) {
    const char *s = "\\name\\Bob\\skin\\x";
    EXPECT_STREQ(Info_ValueForKey(s, "skin"), "x");
    EXPECT_STREQ(Info_ValueForKey(s, "name"), "Bob");
    EXPECT_STREQ(Info_ValueForKey(s, "Name"), "");
    EXPECT_STREQ(Info_ValueForKey(s, "nam"), "");
    EXPECT_STREQ(Info_ValueForKey(s, "Bob"), "");
    EXPECT_STREQ(Info_ValueForKey("name\\Bob", "name"), "Bob");
    EXPECT_STREQ(Info_ValueForKey("\\a\\1\\a\\2", "a"), "1");
    EXPECT_STREQ(Info_ValueForKey("\\lonely", "lonely"), "");
    EXPECT_STREQ(Info_ValueForKey("", "a"), "");
}

// A result survives one further lookup but not two: the third call returns the first buffer again,
// so the pointer a then reads "3". Two lookups may be compared directly; a caller that keeps more
// must copy them.
TEST(InfoValueForKey, ResultsAlternateBetweenTwoBuffers) {
    const char *s = "\\a\\1\\b\\2\\c\\3";
    const char *a = Info_ValueForKey(s, "a");
    const char *b = Info_ValueForKey(s, "b");
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(b, "2");
    const char *c = Info_ValueForKey(s, "c");
    EXPECT_EQ(c, a);
    EXPECT_STREQ(c, "3");
    EXPECT_STREQ(b, "2");
}

TEST(InfoValueForKey, LongFieldsAreCutTo511) {
    // The overlong key comes first, so finding "k" behind it also proves that the scan skips all
    // 600 characters and stays in step with the key and value pairs.
    const std::string s = "\\" + std::string(600, 'k') + "\\" + "v" + "\\k\\" + std::string(600, 'x');
    EXPECT_EQ(std::string(Info_ValueForKey(s.c_str(), "k")), std::string(511, 'x'));
    // The stored key is cut before the comparison, so 511 'k' characters match a key that has 600
    // in the string.
    EXPECT_STREQ(Info_ValueForKey(s.c_str(), std::string(511, 'k').c_str()), "v");
}

struct RemoveCase {
    const char *name;
    std::string before;
    std::string key;
    std::string after;
};

void PrintTo(const RemoveCase &c, std::ostream *os) { *os << c.name; }

class InfoRemoveTable : public InfoString, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(InfoRemoveTable, RemovesFirstMatchingPair) {
    const RemoveCase &c = GetParam();
    Set(c.before);
    Info_RemoveKey(s, c.key.c_str());
    EXPECT_EQ(std::string(s), c.after);
    EXPECT_TRUE(GuardIntact());
}

// Keys are matched only at key positions: in "\a\b\b\c" the first b is the value of a, so removing
// b takes the second pair and leaves "\a\b". Only one pair goes per call, so a duplicate survives.
// A key that itself contains a backslash changes nothing. In "\a\\b\2" the value of a is empty,
// and its pair ends at the second of the two adjacent backslashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoRemoveTable,
    ::testing::Values(RemoveCase{"first", "\\a\\1\\b\\2\\c\\3", "a", "\\b\\2\\c\\3"},
                      RemoveCase{"middle", "\\a\\1\\b\\2\\c\\3", "b", "\\a\\1\\c\\3"},
                      RemoveCase{"last", "\\a\\1\\b\\2\\c\\3", "c", "\\a\\1\\b\\2"},
                      RemoveCase{"only", "\\a\\1", "a", ""},
                      RemoveCase{"missing", "\\a\\1\\b\\2", "x", "\\a\\1\\b\\2"},
                      RemoveCase{"case_matters", "\\name\\1", "Name", "\\name\\1"},
                      RemoveCase{"value_is_not_a_key", "\\a\\b\\b\\c", "b", "\\a\\b"},
                      RemoveCase{"first_of_duplicates", "\\a\\1\\a\\2", "a", "\\a\\2"},
                      RemoveCase{"no_leading_backslash", "a\\1\\b\\2", "a", "\\b\\2"},
                      RemoveCase{"key_with_backslash_ignored", "\\a\\1", "a\\1", "\\a\\1"},
                      RemoveCase{"empty_value", "\\a\\\\b\\2", "a", "\\b\\2"}));

// Backslashes pass because they are the separators of the format, and an empty string is valid.
TEST(InfoValidate, RejectsQuotesAndSemicolons) {
    EXPECT_TRUE(Info_Validate("\\name\\Bob"));
    EXPECT_TRUE(Info_Validate(""));
    EXPECT_FALSE(Info_Validate("\\name\\Bo\"b"));
    EXPECT_FALSE(Info_Validate("\\name\\Bob;quit"));
}

TEST(InfoPrint, PadsKeysAndFlagsMissingValue) {
    Printed().clear();
    // The keys of 20 and 21 letters sit at and just above the padding width. "empty" has a value
    // of no characters between two backslashes, while "lonely" ends the string without any value,
    // and only that is flagged.
    Info_Print("\\name\\Bob\\" "abcdefghijklmnopqrst" "\\20\\" "abcdefghijklmnopqrstu" "\\21\\empty\\\\lonely");
    // Works for keys of up to 20 characters; a longer one would wrap the unsigned subtraction. The
    // two long keys are therefore written out below, directly followed by their values.
    const auto pad = [](const std::string &key) { return key + std::string(20 - key.size(), ' '); };
    EXPECT_EQ(Printed(), pad("name") + "Bob\n" +
                             "abcdefghijklmnopqrst20\n"
                             "abcdefghijklmnopqrstu21\n" +
                             pad("empty") + "\n" + pad("lonely") + "MISSING VALUE\n");
}

// ---------------------------------------------------------------------------
// Bounded text

struct SprintfCase {
    const char *text;
    std::size_t size;
    std::string stored;
    std::string printed;
};

// The return value is the full length of the formatted text, even when less is stored. Ten
// characters in a size of 10 already overflow because the terminator needs a place: nine are kept
// and 10 is returned.
TEST(ComSprintf, CutsTerminatesAndReportsOverflow) {
    const SprintfCase cases[] = {
        {"12345678901", 10, "123456789", "Com_sprintf: overflow of 11 in 10\n"},
        {"1234567890", 10, "123456789", "Com_sprintf: overflow of 10 in 10\n"},
        {"123456789", 10, "123456789", ""},
        {"", 1, "", ""},
        {"x", 1, "", "Com_sprintf: overflow of 1 in 1\n"},
    };
    for (const SprintfCase &c : cases) {
        // A fresh buffer for each case, so earlier writes cannot disturb the guard check.
        Guarded out;
        Printed().clear();
        const int len = Com_sprintf(out.buf, c.size, "%s", c.text);
        EXPECT_EQ(len, static_cast<int>(std::strlen(c.text))) << c.text;
        EXPECT_EQ(std::string(out.buf), c.stored) << c.text;
        EXPECT_EQ(Printed(), c.printed) << c.text;
        EXPECT_TRUE(out.UntouchedFrom(c.size)) << c.text;
    }
}

// With size 0 there is no room even for a terminator, yet the length of "12345" is still returned
// and the overflow reported.
TEST(ComSprintf, SizeZeroWritesNothing) {
    Guarded out;
    Printed().clear();
    EXPECT_EQ(Com_sprintf(out.buf, 0, "%d", 12345), 5);
    EXPECT_TRUE(out.UntouchedFrom(0));
    EXPECT_EQ(Printed(), "Com_sprintf: overflow of 5 in 0\n");
}

TEST(ZvStrncpyz, CopiesTerminatesAndZeroFills) {
    {
        Guarded out;
        // Size 1 has room for the terminator alone, so none of the source is copied.
        Zv_strncpyz(out.buf, "abc", 1);
        EXPECT_EQ(out.buf[0], '\0');
        EXPECT_TRUE(out.UntouchedFrom(1));
    }
    {
        Guarded out;
        // The size includes the terminator: 8 bytes hold seven letters.
        Zv_strncpyz(out.buf, "abcdefghij", 8);
        EXPECT_STREQ(out.buf, "abcdefg");
        EXPECT_TRUE(out.UntouchedFrom(8));
    }
    {
        Guarded out;
        Zv_strncpyz(out.buf, "abc", 8);
        EXPECT_STREQ(out.buf, "abc");
        // Checks the rest of the destination, not just the terminator: offsets 3 to 7 must all be
        // zero, as with strncpy.
        for (int i = 3; i < 8; i++) {
            EXPECT_EQ(out.buf[i], '\0') << i;
        }
        EXPECT_TRUE(out.UntouchedFrom(8));
    }
    {
        Guarded out;
        Zv_strncpyz(out.buf, "abc", 0);
        EXPECT_TRUE(out.UntouchedFrom(0));
    }
}

// As with Info_ValueForKey, a result lasts through one further call. The third call reuses the
// buffer behind a, so only b is compared again afterwards.
TEST(ComFormatTemp, AlternatesBetweenTwoBuffers) {
    const char *a = Com_FormatTemp("%s %d", "one", 1);
    const char *b = Com_FormatTemp("two");
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, "one 1");
    EXPECT_STREQ(b, "two");
    const char *c = Com_FormatTemp("three");
    EXPECT_EQ(c, a);
    EXPECT_STREQ(b, "two");

    const std::string big(3000, 'z');
    // Text that is too long is cut to 2047 characters plus the terminator.
    EXPECT_EQ(std::string(Com_FormatTemp("%s", big.c_str())), std::string(2047, 'z'));
}

// The fraction is dropped, not rounded, so -1.9 gives -1 and -0.5 gives a plain 0 without a sign.
TEST(VectorToString, TruncatesTowardZero) {
    const vec3_t v = {1.9f, -1.9f, -0.5f};
    EXPECT_STREQ(VectorToString(v), "(1 -1 0)");
    const vec3_t w = {128.0f, -64.75f, 24.5f};
    EXPECT_STREQ(VectorToString(w), "(128 -64 24)");
}

TEST(VectorToString, LongTextIsCutTo31Characters) {
    Printed().clear();
    const vec3_t v = {1e9f, -1e9f, 1e9f};
    // The full text has 35 characters. The first 24 reach up to the last number, which leaves
    // seven of its digits within the 31 and drops the closing parenthesis.
    EXPECT_STREQ(VectorToString(v), "(1000000000 -1000000000 1000000");
    EXPECT_EQ(Printed(), "Com_sprintf: overflow of 35 in 32\n");
    // Out of the int range saturates instead of overflowing.
    const vec3_t huge = {1e30f, -1e30f, 0.0f};
    EXPECT_STREQ(VectorToString(huge), "(2147483647 -2147483648 0)");
}

// All sixteen pointers are collected first and read only afterwards, so a buffer reused too early
// would show a later value. The calls alternate between the two helpers to show that neither uses
// up the other's slots.
TEST(TempRings, EightVectorStringsAndEightVectorsStayValid) {
    const char *strings[8];
    float *vectors[8];
    for (int i = 0; i < 8; i++) {
        const vec3_t v = {static_cast<float>(i), 0.0f, 0.0f};
        strings[i] = VectorToString(v);
        vectors[i] = TempVector(static_cast<float>(i), 1.0f, 2.0f);
    }
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(std::string(strings[i]), "(" + std::to_string(i) + " 0 0)");
        EXPECT_EQ(vectors[i][0], static_cast<float>(i));
        EXPECT_EQ(vectors[i][1], 1.0f);
        EXPECT_EQ(vectors[i][2], 2.0f);
        // Compares each result with all earlier ones, since equal contents alone would not reveal
        // a shared slot.
        for (int j = 0; j < i; j++) {
            EXPECT_NE(strings[i], strings[j]);
            EXPECT_NE(vectors[i], vectors[j]);
        }
    }
    const vec3_t nine = {9.0f, 0.0f, 0.0f};
    // The loop made exactly eight calls to each helper, so the ninth returns to the slot of the
    // first, wherever the ring stood when the test began. An extra call before this line would
    // break the comparison.
    EXPECT_EQ(VectorToString(nine), strings[0]);
    EXPECT_EQ(TempVector(9.0f, 0.0f, 0.0f), vectors[0]);
}

// ---------------------------------------------------------------------------
// Paths

enum class PathOp { Strip, Base, FilePath, DefaultExt };

// size is the limit given to the helper and counts the terminator. With size 0 the out field is
// not compared.
struct PathCase {
    const char *name;
    PathOp op;
    std::string in;
    std::size_t size;
    std::string out;
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

class PathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTable, WritesWithinSize) {
    const PathCase &c = GetParam();
    Guarded out;
    switch (c.op) {
    case PathOp::Strip:
        COM_StripExtension(c.in.c_str(), out.buf, c.size);
        break;
    case PathOp::Base:
        COM_FileBase(c.in.c_str(), out.buf, c.size);
        break;
    case PathOp::FilePath:
        COM_FilePath(c.in.c_str(), out.buf, c.size);
        break;
    case PathOp::DefaultExt:
        // COM_DefaultExtension edits its buffer in place, so the path has to be there before the
        // call. The other helpers read the input separately and write to an untouched buffer.
        std::memcpy(out.buf, c.in.c_str(), c.in.size() + 1);
        COM_DefaultExtension(out.buf, c.size, ".dmt");
        break;
    }
    if (c.size > 0) {
        EXPECT_EQ(std::string(out.buf), c.out);
    } else {
        // With size 0 not even a terminator may be written. A DefaultExt case cannot use this
        // branch, because the copy above has already replaced the first byte.
        EXPECT_EQ(out.buf[0], kCanary);
    }
    // For DefaultExt the test's own copy may reach beyond c.size, so the guard starts behind
    // whichever is longer. "demo1" with size 8 gives max(8, 6), that is 8.
    EXPECT_TRUE(out.UntouchedFrom(std::max(c.size, c.op == PathOp::DefaultExt ? c.in.size() + 1 : 0)));
}

// Cut results leave one byte for the terminator: "demo1.dmt" in 8 bytes becomes "demo1.d", and in
// 6 bytes nothing of the extension fits. COM_FileBase also keeps at most 31 characters however
// large the destination, and its "?empty filename?" text is cut like any name, to "?emp" in 5
// bytes. Dots in folder names do not count as extensions, and COM_DefaultExtension ignores a
// leading dot, so ".demo" still receives ".dmt".
INSTANTIATE_TEST_SUITE_P(
    Cases, PathTable,
    ::testing::Values(
        PathCase{"strip_plain", PathOp::Strip, "maps/dm1.bsp", 64, "maps/dm1"},
        PathCase{"strip_dot_folder", PathOp::Strip, "./maps/dm1.bsp", 64, "./maps/dm1"},
        PathCase{"strip_dot_in_folder_only", PathOp::Strip, "old.dir/demo1", 64, "old.dir/demo1"},
        PathCase{"strip_first_dot_of_name", PathOp::Strip, "a.dir/b.tar.gz", 64, "a.dir/b"},
        PathCase{"strip_no_extension", PathOp::Strip, "demo1", 64, "demo1"},
        PathCase{"strip_cut", PathOp::Strip, "maps/dm1.bsp", 5, "maps"},
        PathCase{"strip_size_1", PathOp::Strip, "maps/dm1.bsp", 1, ""},
        PathCase{"strip_size_0", PathOp::Strip, "maps/dm1.bsp", 0, ""},

        PathCase{"base_plain", PathOp::Base, "maps/dm1.bsp", 64, "dm1"},
        PathCase{"base_first_dot_after_slash", PathOp::Base, "a.dir/b.tar.gz", 64, "b"},
        PathCase{"base_no_folder", PathOp::Base, "dm1", 64, "dm1"},
        PathCase{"base_leading_dot_kept", PathOp::Base, ".hidden", 64, ".hidden"},
        PathCase{"base_leading_slash_kept", PathOp::Base, "/root", 64, "/root"},
        PathCase{"base_trailing_slash", PathOp::Base, "maps/", 64, "?empty filename?"},
        PathCase{"base_empty", PathOp::Base, "", 64, "?empty filename?"},
        PathCase{"base_only_extension", PathOp::Base, "maps/.bsp", 64, "?empty filename?"},
        PathCase{"base_cut_to_31", PathOp::Base, "maps/" + std::string(40, 'n') + ".bsp", 64, std::string(31, 'n')},
        PathCase{"base_small_dest", PathOp::Base, "maps/dm1.bsp", 3, "dm"},
        PathCase{"base_small_dest_empty", PathOp::Base, "maps/", 5, "?emp"},
        PathCase{"base_size_0", PathOp::Base, "maps/dm1.bsp", 0, ""},

        PathCase{"path_plain", PathOp::FilePath, "maps/dm1.bsp", 64, "maps"},
        PathCase{"path_last_slash", PathOp::FilePath, "a/b/c", 64, "a/b"},
        PathCase{"path_none", PathOp::FilePath, "dm1", 64, ""},
        PathCase{"path_cut", PathOp::FilePath, "abc/def/g", 4, "abc"},
        PathCase{"path_size_0", PathOp::FilePath, "a/b", 0, ""},

        PathCase{"default_appends", PathOp::DefaultExt, "demo1", 64, "demo1.dmt"},
        PathCase{"default_dot_in_folder", PathOp::DefaultExt, "old.dir/demo1", 64, "old.dir/demo1.dmt"},
        PathCase{"default_has_extension", PathOp::DefaultExt, "demo1.dm2", 64, "demo1.dm2"},
        PathCase{"default_first_char_not_examined", PathOp::DefaultExt, ".demo", 64, ".demo.dmt"},
        PathCase{"default_trailing_slash", PathOp::DefaultExt, "dir/", 64, "dir/.dmt"},
        PathCase{"default_cut", PathOp::DefaultExt, "demo1", 8, "demo1.d"},
        PathCase{"default_no_room", PathOp::DefaultExt, "demo1", 6, "demo1"}));

// Everything after the first dot of the name counts, so "a.tar.gz" gives "tar.gz", but at most
// seven characters are returned: "longextension" becomes "longext". Without a dot in the name the
// result is empty, not null.
TEST(ComFileExtension, FollowsFirstDotOfFileName) {
    EXPECT_STREQ(COM_FileExtension("maps/dm1.bsp"), "bsp");
    EXPECT_STREQ(COM_FileExtension("./maps/dm1.bsp"), "bsp");
    EXPECT_STREQ(COM_FileExtension("old.dir/demo1"), "");
    EXPECT_STREQ(COM_FileExtension("noext"), "");
    EXPECT_STREQ(COM_FileExtension("a.tar.gz"), "tar.gz");
    EXPECT_STREQ(COM_FileExtension("a.longextension"), "longext");
}

TEST(ComSkipPath, ReturnsPartAfterLastSlash) {
    const char *p = "maps/sub/dm1.bsp";
    // Compares pointers, not text: the result points into the argument, behind the nine characters
    // of "maps/sub/", and so lives only as long as that string.
    EXPECT_EQ(COM_SkipPath(p), p + 9);
    EXPECT_STREQ(COM_SkipPath("dm1"), "dm1");
    EXPECT_STREQ(COM_SkipPath("a/b/"), "");
}

// ---------------------------------------------------------------------------
// Hash, byte order, memory touch

TEST(ComHashKey, FoldsCaseAndSlashes) {
    EXPECT_EQ(Com_HashKey("Maps\\A.bsp", 128), Com_HashKey("maps/a.bsp", 128));
    EXPECT_EQ(Com_HashKey("Maps\\A.bsp", 1024), Com_HashKey("maps/a.bsp", 1024));
    // (0 + 0) * 37 + 'a' = 97; (97 + 1) * 37 + 'b' = 3724; 3724 & 1023 = 652.
    EXPECT_EQ(Com_HashKey("ab", 1024), 652u);
    EXPECT_EQ(Com_HashKey("AB", 1024), 652u);
    EXPECT_EQ(Com_HashKey("", 64), 0u);
    const std::string longName(300, 'q');
    // A long name must still land inside the table. The sizes used here are powers of two, which
    // lets a mask of size - 1 keep the hash in range.
    EXPECT_LT(Com_HashKey(longName.c_str(), 256), 256u);
}

TEST(ByteOrder, SwapsReverseBytes) {
    EXPECT_EQ(ShortSwap(0x1234), 0x3412);
    // Values with the top bit set check that the sign is not smeared into the other byte during
    // the swap.
    EXPECT_EQ(ShortSwap(static_cast<short>(0x80ff)), static_cast<short>(0xff80));
    EXPECT_EQ(LongSwap(0x12345678), 0x78563412);
    EXPECT_EQ(LongSwap(static_cast<int>(0x800000ffu)), static_cast<int>(0xff000080u));
    const float f = 1.5f;  // 0x3fc00000
    const float swapped = FloatSwap(f);
    unsigned char b[4];
    // The swapped value is examined as raw bytes. On a little-endian machine 1.5f is stored as 00
    // 00 c0 3f, so the swap must put 3f first.
    std::memcpy(b, &swapped, 4);
    EXPECT_EQ(b[0], 0x3f);
    EXPECT_EQ(b[1], 0xc0);
    EXPECT_EQ(b[2], 0x00);
    EXPECT_EQ(b[3], 0x00);
    EXPECT_EQ(FloatSwap(swapped), f);
    Swap_Init();
}

TEST(ComTouchMemory, ReadsOnlyInsideTheBlock) {
    // Under the address sanitizer a read outside these blocks would fail.
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{4097}, std::size_t{20000}}) {
        // The block has exactly the requested size, so a read even one byte past it leaves the
        // allocation.
        std::vector<unsigned char> block(size, 1);
        COM_TouchMemory(block.data(), block.size());
    }
    // A null pointer is accepted when the size is 0.
    COM_TouchMemory(nullptr, 0);
}

}  // namespace

TEST(ZvStricmp, FoldsAsciiCaseOnly) {
    struct Case {
        const char *a, *b;
        std::size_t n;
        int sign;   // of Zv_strnicmp(a, b, n)
    };
    const Case cases[] = {
        {"CmdList", "cmdlist", 100, 0}, {"abc", "abd", 100, -1}, {"abd", "ABC", 100, 1},
        {"ab", "abc", 100, -1},   // a shorter name sorts first
        {"abc", "ABX", 2, 0},     {"", "", 100, 0},
        {"\xC4", "\xE4", 100, -1},   // bytes above 127 are not letters
    };
    for (const auto &c : cases) {
        // Only the sign is compared, since the size of a nonzero result is not part of what is
        // tested.
        const int r = Zv_strnicmp(c.a, c.b, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(Zv_stricmp("Memlist", "MEMLIST"), 0);
    EXPECT_NE(Zv_stricmp("memlist", "memlis"), 0);
}

// Values outside the int range go to the nearest limit and NaN gives 0; a plain cast of either
// would be undefined.
TEST(ZvTruncToInt, TruncatesAndSaturates) {
    struct Case {
        double in;
        int out;
    };
    // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int, and its
    // negation would have a wider type.
    const Case cases[] = {{2.9, 2},           {-2.9, -2},          {0.0, 0},
                          {2147483647.0, 2147483647}, {1e30, 2147483647}, {-2147483648.0, -2147483647 - 1},
                          {-1e30, -2147483647 - 1},   {std::nan(""), 0}};
    for (const auto &c : cases)
        EXPECT_EQ(Zv_TruncToInt(c.in), c.out) << c.in;
}
