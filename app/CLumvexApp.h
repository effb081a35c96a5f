#pragma once

#include <string>

// The application object. It exists before main() and names the settings
// profile; the Qt application object itself is made in InitInstance, since
// Qt allows none before main().
class CLumvexApp {
public:
    explicit CLumvexApp(std::string applicationName) : m_applicationName(std::move(applicationName)) {}

    void SetRegistryKey(std::string companyKey) { m_companyKey = std::move(companyKey); }
    const std::string& ApplicationName() const { return m_applicationName; }
    const std::string& CompanyKey() const { return m_companyKey; }

    // Runs the main window until it closes; returns the process's exit code.
    int InitInstance(int argc, char** argv);

private:
    std::string m_applicationName;
    std::string m_companyKey;
};
