#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace gleaner::testing {

// Another process that holds a lease on a file, as a file server does, and
// gives it up some time after an open of the file asks it to (or after the
// time at the latest). type is F_RDLCK or F_WRLCK. taken() is false where
// the system refuses the lease.
class LeaseHolder {
  public:
    LeaseHolder(const std::string& file, int type, unsigned milliseconds = 300) {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            // The lease break comes as SIGIO; it is held on regardless.
            signal(SIGIO, SIG_IGN);
            const int fd = open(file.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
            const char taken = fd >= 0 && fcntl(fd, F_SETLEASE, type) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &taken, 1);
            usleep(milliseconds * 1000);
            _exit(0);
        }
        char taken = 'n';
        if (child_ > 0 && read(ready[0], &taken, 1) != 1) {
            taken = 'n';
        }
        taken_ = taken == 'y';
        close(ready[0]);
        close(ready[1]);
    }
    ~LeaseHolder() {
        if (child_ > 0) {
            waitpid(child_, nullptr, 0);
        }
    }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    bool taken() const { return taken_; }

  private:
    pid_t child_ = -1;
    bool taken_ = false;
};

}  // namespace gleaner::testing
