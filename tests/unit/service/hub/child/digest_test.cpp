#include "service/hub/child/digest.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "fixtures/child_support.hpp"
#include "platform/file.hpp"

namespace corvane::hub {
namespace {

std::string digest_of_file(const std::string& path, std::size_t chunk) {
  platform::Result<platform::File> file = platform::open_pinned_candidate(path);
  EXPECT_TRUE(file.has_value());
  return file ? file_digest_text(file.value(), chunk) : "open failed";
}

TEST(FileDigestText, LowercaseHexOfTheWholeFileWhateverTheChunkSize) {
  fixtures::TempDir dir;
  const std::string empty = dir.write("empty", "");
  const std::string abc = dir.write("abc", "abc");
  std::string large(3 * 4096 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) {
    large[i] = static_cast<char>(i * 7);
  }
  const std::string big = dir.write("big", large);
  const std::string big_digest = digest_of_file(big, DIGEST_CHUNK_SIZE);  // in one read
  ASSERT_EQ(big_digest.size(), 64U);

  // Chunk sizes below, at and above the file's size: a file that fills its
  // first chunk is hashed on a second thread while the next chunk is read.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}, std::size_t{4096 * 3 + 17},
                                  std::size_t{4096 * 4}, DIGEST_CHUNK_SIZE}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(digest_of_file(empty, chunk),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_of_file(abc, chunk),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_of_file(big, chunk), big_digest);
  }
}

TEST(FileDigestText, AReadThatFailsGivesTheEmptyText) {
  fixtures::TempDir dir;
  // Reading a directory fails with EISDIR.
  platform::File directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.is_open());
  EXPECT_EQ(file_digest_text(directory), "");
}

}  // namespace
}  // namespace corvane::hub
