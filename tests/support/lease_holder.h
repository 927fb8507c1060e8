#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace gleaner::testing {

// Another process that holds a lease on a file, as a file server does. It
// gives the lease up some time after an open of the file breaks it, or
// after 5 s when nothing does. type is F_RDLCK or F_WRLCK. taken() is false
// where the system refuses the lease; broken() tells, once the holder is
// done, whether an open met the lease at all.
class LeaseHolder {
  public:
    LeaseHolder(const std::string& file, int type, unsigned milliseconds = 300) {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            // The break comes as SIGIO, kept pending here to be waited for.
            sigset_t io;
            sigemptyset(&io);
            sigaddset(&io, SIGIO);
            sigprocmask(SIG_BLOCK, &io, nullptr);
            const int fd = open(file.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
            const char taken = fd >= 0 && fcntl(fd, F_SETLEASE, type) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &taken, 1);
            const timespec limit{5, 0};
            const bool broken = sigtimedwait(&io, nullptr, &limit) == SIGIO;
            usleep(milliseconds * 1000);
            _exit(broken ? 0 : 1);
        }
        char taken = 'n';
        if (child_ > 0 && read(ready[0], &taken, 1) != 1) {
            taken = 'n';
        }
        taken_ = taken == 'y';
        close(ready[0]);
        close(ready[1]);
    }
    ~LeaseHolder() { broken(); }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    bool taken() const { return taken_; }

    // Waits for the holder to end.
    bool broken() {
        if (child_ > 0) {
            int status = 0;
            broken_ = waitpid(child_, &status, 0) == child_ && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0;
            child_ = -1;
        }
        return broken_;
    }

  private:
    pid_t child_ = -1;
    bool taken_ = false;
    bool broken_ = false;
};

}  // namespace gleaner::testing
