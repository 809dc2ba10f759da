#pragma once

#include <memory>

// Makes file permissions bind for the rest of the scope, also for root: the effective
// capabilities that let root read and write past permissions are dropped and given back at
// the end. For any other user permissions bind anyway. Tests of unreadable and unwritable
// files declare one after their temporary folder, so that the folder is removed with the
// capabilities back.
class PermissionsBind {
public:
    PermissionsBind();
    ~PermissionsBind();
    PermissionsBind(const PermissionsBind&) = delete;
    PermissionsBind& operator=(const PermissionsBind&) = delete;
    // False when root could not drop the capabilities: permissions would not bind.
    bool works() const { return works_; }

private:
    struct Saved;  // the capability sets to give back
    std::unique_ptr<Saved> saved_;
    bool works_ = false;
};
