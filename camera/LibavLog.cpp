/*
 * Replaces libav's process-wide log callback with one that formats into its own stack buffer, so
 * threads can log at once.
 */
#include "camera/LibavLog.h"

#include "camera/CameraSources.h"

#include <QLoggingCategory>

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

Q_LOGGING_CATEGORY(lcLibav, "lumvex.record")

void RouteLibavLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback([](void*, int level, const char* format, va_list arguments) {
            // Levels grow as severity falls: a warning (24) is above AV_LOG_ERROR (16) and is
            // dropped.
            if (level > AV_LOG_ERROR) {
                return;
            }
            char line[1024];
            std::vsnprintf(line, sizeof(line), format, arguments);
            qCDebug(lcLibav, "libav: %s", RedactAddress(line).c_str());
        });
    });
}
