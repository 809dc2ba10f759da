/*
 * Takes the capabilities that override file permissions out of a root process's effective set and
 * puts the saved sets back at the end, but only if the drop succeeded.
 */
#include "permissions_bind.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

struct PermissionsBind::Saved {
    __user_cap_header_struct header{};
    __user_cap_data_struct data[2]{};
};

PermissionsBind::PermissionsBind() {
    if (geteuid() != 0) {
        works_ = true;
        return;
    }
    Saved saved;
    saved.header.version = _LINUX_CAPABILITY_VERSION_3;
    saved.header.pid = 0;
    if (syscall(SYS_capget, &saved.header, saved.data) != 0) return;
    __user_cap_data_struct reduced[2] = {saved.data[0], saved.data[1]};
    const unsigned bits =
        (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    // The permitted set keeps these bits, which is what lets the destructor make them effective
    // again.
    reduced[0].effective &= ~bits;
    if (syscall(SYS_capset, &saved.header, reduced) != 0) return;
    saved_ = std::make_unique<Saved>(saved);
    works_ = true;
}

PermissionsBind::~PermissionsBind() {
    if (saved_) syscall(SYS_capset, &saved_->header, saved_->data);
}
