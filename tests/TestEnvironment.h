#pragma once

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

// Every test gets settings, cache and config folders of its own, so nothing
// touches the real user's files and no test sees another's values.
class IsolatedSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_config = m_root.filePath(QStringLiteral("config")).toStdString();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_config));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(m_config));
        qputenv("XDG_CONFIG_HOME", m_config.c_str());
        qputenv("XDG_CACHE_HOME", m_root.filePath(QStringLiteral("cache")).toUtf8());
    }

    std::string TempPath(const std::string& name) const { return m_root.filePath(QString::fromStdString(name)).toStdString(); }
    std::string ConfigDir() const { return m_config; }

private:
    QTemporaryDir m_root;
    std::string m_config;
};
