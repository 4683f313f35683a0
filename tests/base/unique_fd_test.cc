#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <utility>

namespace vorn {
namespace {

#ifdef _WIN32
// The C runtime's descriptors: _get_osfhandle fails on a closed one.
bool IsOpen(int fd) { return _get_osfhandle(fd) != -1; }
int MakePipe(int fds[2]) { return _pipe(fds, 256, _O_BINARY); }
#else
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }
int MakePipe(int fds[2]) { return ::pipe(fds); }
#endif

// Two fresh descriptors (the ends of a pipe); the test closes what its
// unique_fd objects do not.
struct Pipe {
  Pipe() { EXPECT_EQ(MakePipe(fds), 0); }
  int fds[2] = {-1, -1};
};

TEST(UniqueFdTest, ClosesOnDestructionAndNotBefore) {
  Pipe p;
  {
    unique_fd fd(p.fds[0]);
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(fd.get(), p.fds[0]);
    EXPECT_TRUE(IsOpen(p.fds[0]));
  }
  EXPECT_FALSE(IsOpen(p.fds[0]));
  ::close(p.fds[1]);
}

TEST(UniqueFdTest, EmptyOwnsNothing) {
  unique_fd fd;
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(static_cast<bool>(fd));
  EXPECT_EQ(fd.get(), -1);
  fd.reset();
  EXPECT_EQ(fd.release(), -1);
}

TEST(UniqueFdTest, ResetClosesTheOldAndTakesTheNew) {
  Pipe p;
  unique_fd fd(p.fds[0]);
  fd.reset(p.fds[1]);
  EXPECT_FALSE(IsOpen(p.fds[0]));
  EXPECT_TRUE(IsOpen(p.fds[1]));
  EXPECT_EQ(fd.get(), p.fds[1]);
  fd.reset(p.fds[1]);  // the same descriptor again: kept open
  EXPECT_TRUE(IsOpen(p.fds[1]));
  fd.reset();
  EXPECT_FALSE(IsOpen(p.fds[1]));
  EXPECT_FALSE(fd.valid());
}

TEST(UniqueFdTest, ReleaseGivesUpOwnershipWithoutClosing) {
  Pipe p;
  int released;
  {
    unique_fd fd(p.fds[0]);
    released = fd.release();
    EXPECT_FALSE(fd.valid());
  }
  EXPECT_EQ(released, p.fds[0]);
  EXPECT_TRUE(IsOpen(p.fds[0]));
  ::close(p.fds[0]);
  ::close(p.fds[1]);
}

TEST(UniqueFdTest, MovesTransferOwnershipAndCloseTheTarget) {
  Pipe p;
  unique_fd a(p.fds[0]);
  unique_fd b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), p.fds[0]);

  unique_fd c(p.fds[1]);
  c = std::move(b);  // c's own descriptor is closed, b's moves over
  EXPECT_FALSE(IsOpen(p.fds[1]));
  EXPECT_TRUE(IsOpen(p.fds[0]));
  EXPECT_EQ(c.get(), p.fds[0]);
  EXPECT_FALSE(b.valid());

  auto& same = c;
  c = std::move(same);  // self-move keeps the descriptor
  EXPECT_TRUE(IsOpen(p.fds[0]));
  c.reset();
  EXPECT_FALSE(IsOpen(p.fds[0]));
}

}  // namespace
}  // namespace vorn
