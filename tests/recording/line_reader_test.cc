/*
 * Tests TBufferedLineReader over its own file descriptor while a RecordingFile appends to the same
 * file, as a reader follows an index the recorder is still writing. The reader splits only at CR
 * LF, returns an unended tail as a line and reports through LastLineEnded whether the last line
 * had its end, and gives a line longer than its buffer in buffer-sized pieces. Further tests check
 * how many bytes it has read ahead, that it converts text of a named encoding, and that a read
 * error throws.
 */
#include "recording/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "recording/recording_file.h"
#include "support/test_host.h"

namespace vorn {
namespace {

// A real file with a writer that appends and a reader over its own
// descriptor, as the recorder and a stream share an index.
class GrowingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name in the file name keep parallel runs apart.
    path_ = std::filesystem::temp_directory_path() /
            ("vorn_line_reader_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto writer = RecordingFile::Create(path_.string());
    ASSERT_TRUE(writer.ok()) << writer.status().code().message();
    writer_ = std::move(writer).value();
    // A separate descriptor, so the reader's offset moves apart from the writer's.
    reader_ = platform::OpenForReading(path_.string());
    ASSERT_GE(reader_, 0);
  }
  void TearDown() override {
    // The writer is closed before the file is removed.
    writer_.reset();
    ::close(reader_);
    std::filesystem::remove(path_);
  }
  void Append(const std::string& text) {
    // Write must take the whole text in one call.
    ASSERT_EQ(writer_->Write(reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<int32_t>(text.size())),
              static_cast<int32_t>(text.size()));
  }
  // Every line the reader gives until it has nothing more.
  static std::vector<std::string> Drain(TBufferedLineReader& r) {
    std::vector<std::string> lines;
    std::string line;
    while (r.ReadLine(line)) lines.push_back(line);
    // When ReadLine returns false it leaves the string empty.
    EXPECT_EQ(line, "");
    return lines;
  }

  std::filesystem::path path_;
  std::unique_ptr<RecordingFile> writer_;  // as the recorder writes its index
  int reader_ = -1;
};

TEST_F(GrowingFile, SplitsWholeContentsByCrLfOnly) {
  struct Case {
    const char* name;
    std::string content;
    int32_t buffer;
    std::vector<std::string> lines;
  };
  // With buffer 4, abcdefghij comes out as abcd, efgh, ij; with buffer 6 the unread cd moves to
  // the front before a refill; in abc CR LF x the buffer holds abc CR, so the LF starts the next
  // line.
  const Case cases[] = {
      {"two lines", "a\r\nb\r\n", 4096, {"a", "b"}},
      {"lone CR is no line end", "a\rb\r\n", 4096, {"a\rb"}},
      {"lone LF is no line end", "a\nb\r\n", 4096, {"a\nb"}},
      {"LF CR is no line end", "a\n\rb", 4096, {"a\n\rb"}},
      {"empty line and unended tail", "a\r\n\r\nb", 4096, {"a", "", "b"}},
      {"long line in buffer-sized pieces", "abcdefghij\r\n", 4, {"abcd", "efgh", "ij"}},
      {"lines that fill the buffer exactly", "ab\r\ncd\r\n", 4, {"ab", "cd"}},
      {"unread rest moves to the front", "ab\r\ncd\r\n", 6, {"ab", "cd"}},
      // A CR LF pair is only seen when both bytes are in the buffer.
      {"pair cut by a full buffer", "abc\r\nx\r\n", 4, {"abc\r", "\nx"}},
      {"index lines across refills",
       "10:00:00=00001.ts:0\r\n10:00:01=00001.ts:1880\r\n",
       32,
       {"10:00:00=00001.ts:0", "10:00:01=00001.ts:1880"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty file with the reader back at offset 0.
    ASSERT_TRUE(writer_->Truncate(0).ok());
    ASSERT_EQ(::lseek(reader_, 0, SEEK_SET), 0);
    Append(c.content);
    TBufferedLineReader r(reader_, c.buffer);
    EXPECT_EQ(Drain(r), c.lines);
  }
}

TEST_F(GrowingFile, FollowsTheWriterAndReturnsAnUnfinishedLineInTwoParts) {
  TBufferedLineReader r(reader_, 4096);
  std::string line;
  // On an empty file ReadLine returns false rather than waiting.
  EXPECT_FALSE(r.ReadLine(line));

  Append("10:00:00=00001.ts:0\r\n10:00:01=000");
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, "10:00:00=00001.ts:0");
  EXPECT_TRUE(r.LastLineEnded());
  // The unfinished tail is returned as a line with LastLineEnded false, so a caller has to join it
  // with what follows.
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, "10:00:01=000");
  EXPECT_FALSE(r.LastLineEnded());
  EXPECT_FALSE(r.ReadLine(line));

  // The rest of that line comes back as a line of its own.
  Append("01.ts:1880\r\n");
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, "01.ts:1880");
  EXPECT_TRUE(r.LastLineEnded());
  EXPECT_FALSE(r.ReadLine(line));

  // A CR at the end waits for its LF rather than ending the line.
  Append("10:00:02=00001.ts:3760\r");
  // A trailing CR stays in the line, and the LF written next begins the following line: the pair
  // split across writes is never joined.
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, "10:00:02=00001.ts:3760\r");
  Append("\n10:00:03=00001.ts:5640\r\n");
  EXPECT_EQ(Drain(r), (std::vector<std::string>{"\n10:00:03=00001.ts:5640"}));
}

TEST_F(GrowingFile, BufferedCountsWhatWasReadAhead) {
  Append("a\r\nbb\r\nccc\r\n");
  TBufferedLineReader r(reader_, 4096);
  EXPECT_EQ(r.Buffered(), 0);
  std::string line;
  ASSERT_TRUE(r.ReadLine(line));
  // The first read took all 12 bytes; after the 3 of a CR LF, 9 are still buffered.
  EXPECT_EQ(r.Buffered(), 9);
  ASSERT_TRUE(r.ReadLine(line));
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(r.Buffered(), 0);
  // The descriptor is past all 12 bytes though only lines were handed out.
  EXPECT_EQ(::lseek(reader_, 0, SEEK_CUR), 12);
}

TEST_F(GrowingFile, DecodesTheGivenEncoding) {
  Append("caf\xe9\r\n");
  TBufferedLineReader latin(reader_, 4096, "ISO-8859-1");
  std::string line;
  ASSERT_TRUE(latin.ReadLine(line));
  // The single byte comes back as a two-byte sequence.
  EXPECT_EQ(line, "caf\xc3\xa9");

  // Only the reader rewinds; the writer appends after the first line, so the file holds both.
  ASSERT_EQ(::lseek(reader_, 0, SEEK_SET), 0);
  Append("na\xc3\xafve\r\n");
  TBufferedLineReader utf8(reader_, 4096, "UTF-8");
  // A UTF-8 reader passes the Latin-1 byte through unchanged.
  EXPECT_EQ(Drain(utf8), (std::vector<std::string>{"caf\xe9", "na\xc3\xafve"}));
}

TEST(LineReader, ReadErrorThrows) {
  // -1 is no descriptor, so the first read fails.
  TBufferedLineReader r(-1, 4096);
  std::string line;
  EXPECT_THROW(r.ReadLine(line), std::runtime_error);
}

}  // namespace
}  // namespace vorn
