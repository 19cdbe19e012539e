#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewers/ActiveConnections.h"

namespace halvora {
namespace {

struct MemoCase {
    std::string text;
    std::vector<std::string> lines;
};

class ParseForMemoTable : public ::testing::TestWithParam<MemoCase> {};

TEST_P(ParseForMemoTable, SplitsIntoTheMemosLines) {
    EXPECT_EQ(ActiveConnections::ParseForMemo(GetParam().text), GetParam().lines)
        << ::testing::PrintToString(GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseForMemoTable,
                         ::testing::Values(MemoCase{"\nfirst\nsecond\n", {"first", "second"}},
                                           MemoCase{"first\r\nsecond", {"first", "second"}}, MemoCase{"", {}},
                                           MemoCase{"\n\n\n", {}}, MemoCase{"only", {"only"}},
                                           MemoCase{"\nann: hi\nServer: hello\n", {"ann: hi", "Server: hello"}},
                                           // A carriage return ends a line like a line feed: no line of the
                                           // memo ever holds a line break, and none is shown twice.
                                           MemoCase{"a\nb\rc", {"a", "b", "c"}},
                                           MemoCase{"a\nb\rc\nd", {"a", "b", "c", "d"}},
                                           MemoCase{"a\r\r\nb\n\r", {"a", "b"}}));

}  // namespace
}  // namespace halvora
