// Tests that talk to the loopback test environment share its fixed ports with every other build on
// this machine. Such a test takes this lock before anything else and holds it until it exits. The
// descriptor is close-on-exec: the program or the stand-in a test starts never holds the lock, so a
// process left behind cannot block the next test.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct TestEnvironmentLock
{
    TestEnvironmentLock()
    {
        fd = ::open("/tmp/quokka-test-environment.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~TestEnvironmentLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

const TestEnvironmentLock lock;

} // namespace
