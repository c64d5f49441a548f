// Tests that talk to the loopback test environment share its fixed ports with every other build on
// this machine. Such a test takes this lock before anything else and holds it until it exits. The
// descriptor is close-on-exec: the program or the stand-in a test starts never holds the lock, so a
// process left behind cannot block the next test.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct TestEnvironmentLock
{
    TestEnvironmentLock()
    {
        // A test that starts itself again as a child already holds the lock for both.
        if (::getenv(kHeld))
            return;
        fd = ::open("/tmp/quokka-test-environment.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        ::setenv(kHeld, "1", 1);
    }
    static constexpr const char *kHeld = "QUOKKA_TEST_ENVIRONMENT_LOCK_HELD";
    ~TestEnvironmentLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

const TestEnvironmentLock lock;

} // namespace
