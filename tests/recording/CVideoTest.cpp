/*
 * Tests the stream file that writes and reads records, each a four-byte header and then its
 * payload. The header is read as a little-endian 32-bit word: bits 0 to 15 hold the payload
 * length, bit 16 holds the key flag and the top byte holds the kind. Writing refuses payloads the
 * length field cannot hold and keeps records whole when two threads write at once. Reading loops
 * back to the first record at the end of the file and handles records cut short. The fixture gives
 * each test a fresh folder, and its raw file helpers bypass CVideo so tests can compare exact
 * bytes or plant malformed files.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording/CVideo.h"
#include "tests/support/ScopedTempFolder.h"

namespace halvora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder per test for the stream files.
class CVideoTest : public ::testing::Test {
protected:
    // Every test uses a name under its own temporary folder, so the same name can be reused across
    // tests.
    std::string PathOf(const char* name) const { return (folder_.Path() / name).string(); }

    // Reads the whole file as raw bytes, independent of how CVideo parses it.
    Bytes FileBytes(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Writes the bytes as given, replacing any earlier file, so tests can plant headers CVideo
    // itself would never write.
    void WriteFile(const std::string& path, const Bytes& bytes) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    test::ScopedTempFolder folder_;
};

// Byte i is from + i, wrapping past 255. For example, size 3 from 7 gives 7, 8, 9.
Bytes Pattern(std::size_t size, std::uint8_t from) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(from + i);
    return b;
}

// --- Writing -----------------------------------------------------------------

TEST_F(CVideoTest, RecordIsHeaderThenPayload) {
    struct Case {
        const char* name;
        std::uint32_t length;
        std::uint8_t key_flag;
        int kind;
        Bytes header;
    };
    // 4000 is 0x0FA0, so its header starts A0 0F. 65535 with kind 255 fills both fields to their
    // largest values. A zero-length record is its header alone.
    const Case cases[] = {
        {"key video frame", 10, 1, 1, {0x0A, 0x00, 0x01, 0x01}},
        {"audio pages", 4000, 0, 3, {0xA0, 0x0F, 0x00, 0x03}},
        {"empty header record", 0, 1, 3, {0x00, 0x00, 0x01, 0x03}},
        {"longest payload", 65535, 0, 255, {0xFF, 0xFF, 0x00, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reuses one path; Write mode empties the file, so only this case's record is in
        // it.
        const std::string path = PathOf("one.str");
        const Bytes payload = Pattern(c.length, 7);
        {
            CVideo file(path, CVideo::Mode::Write);
            ASSERT_TRUE(file.IsOpen());
            EXPECT_TRUE(file.WriteRecord(c.length, payload.data(), c.key_flag, c.kind));
        }
        Bytes expected = c.header;
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_EQ(FileBytes(path), expected);
    }
}

// A longer payload would spill its length into the key flag and kind bytes.
TEST_F(CVideoTest, PayloadLongerThanARecordIsRefused) {
    // 65536 needs 17 bits. The refused record must leave no bytes behind, so the file holds only
    // the 5-byte record: header 5, 0, 0, 3 and then 1 to 5.
    const std::string path = PathOf("long.str");
    const Bytes big(65536, 0xAB);
    const Bytes small = Pattern(5, 1);
    {
        CVideo file(path, CVideo::Mode::Write);
        EXPECT_FALSE(file.WriteRecord(65536, big.data(), 1, 1));
        EXPECT_TRUE(file.WriteRecord(5, small.data(), 0, 3));
    }
    EXPECT_EQ(FileBytes(path), (Bytes{5, 0, 0, 3, 1, 2, 3, 4, 5}));
}

TEST_F(CVideoTest, WriteTruncatesAnExistingFile) {
    const std::string path = PathOf("old.str");
    WriteFile(path, Bytes(100, 0xEE));
    { CVideo file(path, CVideo::Mode::Write); }
    EXPECT_TRUE(FileBytes(path).empty());
}

TEST_F(CVideoTest, FileThatCannotBeOpenedDoesNothing) {
    // The folder does not exist, so the writer cannot open. Writes and reads on a file that is not
    // open fail, and opening a missing file for reading must not create it.
    const std::string missing_dir = PathOf("no-such-folder/x.str");
    const Bytes payload = Pattern(4, 0);
    CVideo writer(missing_dir, CVideo::Mode::Write);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(writer.WriteRecord(4, payload.data(), 1, 1));
    EXPECT_FALSE(writer.ReadRecord().has_value());

    CVideo reader(PathOf("missing.str"), CVideo::Mode::Read);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.ReadRecord().has_value());
    EXPECT_FALSE(fs::exists(PathOf("missing.str")));
}

// Records from two threads never mix their bytes.
TEST_F(CVideoTest, ConcurrentWritersKeepRecordsWhole) {
    // Payload sizes are 1 + (i * 37) % 3000, so they range from 1 to 3000 bytes. For example, i =
    // 100 gives 3700 % 3000 + 1 = 701. Each thread has its own kind and fill byte, so any
    // interleaved bytes would break the fill check.
    constexpr int kPerWriter = 400;
    const std::string path = PathOf("shared.str");
    {
        CVideo file(path, CVideo::Mode::Write);
        auto writer = [&](int kind, std::uint8_t fill) {
            for (int i = 0; i < kPerWriter; ++i) {
                const Bytes payload(static_cast<std::size_t>(1 + (i * 37) % 3000), fill);
                file.WriteRecord(static_cast<std::uint32_t>(payload.size()), payload.data(), 0, kind);
            }
        };
        std::thread video(writer, 1, 0x11);
        std::thread audio(writer, 3, 0x33);
        video.join();
        audio.join();
    }
    const Bytes bytes = FileBytes(path);
    int count[256] = {};
    std::size_t at = 0;
    // Walks the file record by record. A record whose kind is not 1 or 3, whose payload runs past
    // the end of the file, or whose bytes mix fills means two writes interleaved.
    while (at + 4 <= bytes.size()) {
        const std::size_t length = bytes[at] | (bytes[at + 1] << 8);
        const int kind = bytes[at + 3];
        const std::uint8_t fill = kind == 1 ? 0x11 : 0x33;
        ASSERT_TRUE(kind == 1 || kind == 3) << "at " << at;
        ASSERT_LE(at + 4 + length, bytes.size());
        for (std::size_t i = 0; i < length; ++i)
            ASSERT_EQ(bytes[at + 4 + i], fill) << "at " << at;
        ++count[kind];
        at += 4 + length;
    }
    // The walk must end exactly at the end of the file, with no partial header left over.
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(count[1], kPerWriter);
    EXPECT_EQ(count[3], kPerWriter);
}

// --- Reading -----------------------------------------------------------------

void ExpectRecord(const std::optional<StreamRecord>& r, const Bytes& bytes, int key_flag, int kind) {
    // An ASSERT inside this void helper ends only the helper; the calling test carries on with its
    // next expectation.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bytes, bytes);
    EXPECT_EQ(r->key_flag, key_flag);
    EXPECT_EQ(r->kind, kind);
}

TEST_F(CVideoTest, ReadingLoopsBackToTheFirstRecord) {
    const std::string path = PathOf("abc.str");
    const Bytes a = Pattern(10, 1), c = Pattern(4000, 3);
    {
        CVideo file(path, CVideo::Mode::Write);
        file.WriteRecord(10, a.data(), 1, 1);
        // A zero length with a null payload writes the header alone.
        file.WriteRecord(0, nullptr, 1, 3);  // the header step's empty record
        file.WriteRecord(4000, c.data(), 0, 3);
    }
    CVideo file(path, CVideo::Mode::Read);
    // After the third record the next read must return the first again. This is checked over two
    // rounds and one more read.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ExpectRecord(file.ReadRecord(), a, 1, 1);
        ExpectRecord(file.ReadRecord(), {}, 1, 3);
        ExpectRecord(file.ReadRecord(), c, 0, 3);
    }
    ExpectRecord(file.ReadRecord(), a, 1, 1);
}

TEST_F(CVideoTest, HeaderFieldsAreReadAsStored) {
    // Bits 17..23 of the header are not the key flag; the kind passes unchanged.
    const std::string path = PathOf("bits.str");
    // The first header is 2, 0, 0xFF, 7: length 2, and 0xFF gives key flag 1 from its lowest bit
    // alone. The second header is 1, 0, 0xFE, 200: 0xFE has a clear lowest bit, so key flag 0, and
    // kind 200 passes unchanged.
    WriteFile(path, {2, 0, 0xFF, 7, 0xAA, 0xBB, 1, 0, 0xFE, 200, 0xCC});
    CVideo file(path, CVideo::Mode::Read);
    ExpectRecord(file.ReadRecord(), {0xAA, 0xBB}, 1, 7);
    ExpectRecord(file.ReadRecord(), {0xCC}, 0, 200);
}

TEST_F(CVideoTest, FileShorterThanOneHeaderHasNoRecord) {
    // 0 to 3 bytes cannot hold a header, so no read yields a record. A second read checks that
    // looping back finds nothing either.
    for (std::size_t size = 0; size <= 3; ++size) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const std::string path = PathOf("short.str");
        WriteFile(path, Bytes(size, 0x05));
        CVideo file(path, CVideo::Mode::Read);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_FALSE(file.ReadRecord().has_value());
        EXPECT_FALSE(file.ReadRecord().has_value());
    }
}

// A payload cut short by the end of the file keeps the length of its header
// (the missing tail zero-filled), and a header cut short is not a record;
// either way the next read starts again at the first record.
TEST_F(CVideoTest, CutRecordAtTheEnd) {
    const Bytes first{3, 0, 1, 1, 0xA1, 0xA2, 0xA3};
    struct Case {
        const char* name;
        Bytes tail;
        std::optional<Bytes> cut_payload;  // what the cut record reads as, if any
    };
    // The expected cut record: the 100 bytes its header promises, where the first ten are 0x50 to
    // 0x59 as stored and the rest are zero.
    Bytes ten_of_hundred(100, 0);
    for (int i = 0; i < 10; ++i)
        ten_of_hundred[i] = static_cast<std::uint8_t>(0x50 + i);
    // The cut tail is a header claiming 100 bytes of kind 3, followed by only ten payload bytes.
    Bytes cut{100, 0, 0, 3};
    for (int i = 0; i < 10; ++i)
        cut.push_back(static_cast<std::uint8_t>(0x50 + i));
    const Case cases[] = {
        {"payload cut after 10 of 100 bytes", cut, ten_of_hundred},
        {"header promising the longest payload, nothing after", {0xFF, 0xFF, 0, 3}, Bytes(65535, 0)},
        {"two bytes of a header", {9, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf("cut.str");
        Bytes bytes = first;
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        WriteFile(path, bytes);
        CVideo file(path, CVideo::Mode::Read);
        // The whole first record reads normally. Then, if the tail forms a record, it reads as
        // cut. After that, reading wraps to the first record again.
        ExpectRecord(file.ReadRecord(), {0xA1, 0xA2, 0xA3}, 1, 1);
        if (c.cut_payload)
            ExpectRecord(file.ReadRecord(), *c.cut_payload, 0, 3);
        ExpectRecord(file.ReadRecord(), {0xA1, 0xA2, 0xA3}, 1, 1);
    }
}

}  // namespace
}  // namespace halvora
