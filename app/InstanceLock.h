#pragma once

#include <string>

// One recorder per user and settings: two would record into the same files.
// The lock lives in the user's runtime folder and goes with the process,
// also when it is killed.
class InstanceLock {
public:
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool Acquired() const { return m_acquired; }
    const std::string& Path() const { return m_path; }

    // The lock file for the settings file in use.
    static std::string LockPath();

private:
    int m_fd = -1;
    bool m_acquired = false;
    std::string m_path;
};
