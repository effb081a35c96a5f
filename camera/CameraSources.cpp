#include "camera/CameraSources.h"

#include "camera/V4l2Device.h"
#include "settings/AppSettings.h"
#include "settings/Translate.h"

#include <QUrl>

#include <algorithm>

std::vector<CameraSource> ConfiguredStreams(const AppSettings& settings)
{
    std::vector<CameraSource> streams;
    for (int index = 0;; ++index) {
        const std::string key = "stream" + std::to_string(index);
        const std::string address = settings.ReadString("camera", key, "");
        if (address.empty()) {
            break;
        }
        CameraSource source;
        source.kind = CameraSource::Kind::Stream;
        source.location = address;
        source.name = CleanCameraName(settings.ReadString("camera", "streamname" + std::to_string(index), ""));
        if (source.name.empty()) {
            source.name = FillArgs(TrText("CameraSources", "网络摄像头 %1"), index + 1);
        }
        // A camera stored before this mode existed re-encodes until its owner says otherwise.
        source.streamCopy = IsNetworkCameraAddress(address) &&
                            settings.ReadInt("camera", "streamcopy" + std::to_string(index), 0) == 1;
        source.subStream = settings.ReadString("camera", "streamsub" + std::to_string(index), "");
        if (!IsNetworkCameraAddress(source.subStream)) {
            source.subStream.clear();
        }
        streams.push_back(source);
    }
    return streams;
}

bool IsNetworkCameraAddress(const std::string& address)
{
    return address.rfind("rtsp://", 0) == 0 || address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

void AddStream(AppSettings& settings, const StreamEntry& entry)
{
    ReplaceStream(settings, static_cast<int>(ConfiguredStreams(settings).size()), entry);
}

void ReplaceStream(AppSettings& settings, int stream, const StreamEntry& entry)
{
    const std::string number = std::to_string(stream);
    settings.WriteString("camera", "stream" + number, entry.address);
    settings.WriteString("camera", "streamname" + number, entry.name);
    settings.WriteInt("camera", "streamcopy" + number, entry.streamCopy ? 1 : 0);
    settings.WriteString("camera", "streamsub" + number, entry.subStream);
}

std::string CleanCameraName(const std::string& name)
{
    // A name is shown in cells, rows, the tray's tip and listings: one line,
    // short enough to leave room for the picture.
    constexpr size_t kMostCharacters = 40;
    std::string clean;
    size_t characters = 0;
    bool space = false;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7f) {
            space = !clean.empty();
            continue;
        }
        const bool leading = (byte & 0xC0) != 0x80;
        if (leading) {
            if (characters == kMostCharacters) {
                clean += "…";
                return clean;
            }
            if (space) {
                clean += ' ';
                ++characters;
                space = false;
            }
            ++characters;
        }
        clean += name[i];
    }
    while (!clean.empty() && clean.back() == ' ') {
        clean.pop_back();
    }
    return clean;
}

void RemoveStream(AppSettings& settings, int stream)
{
    const int count = static_cast<int>(ConfiguredStreams(settings).size());
    if (stream < 0 || stream >= count) {
        return;
    }
    for (const char* key : {"stream", "streamname", "streamsize", "streamcopy", "streamsub"}) {
        for (int index = stream; index + 1 < count; ++index) {
            settings.WriteString("camera", key + std::to_string(index),
                                 settings.ReadString("camera", key + std::to_string(index + 1), ""));
        }
        // An empty address ends the list.
        settings.WriteString("camera", key + std::to_string(count - 1), "");
    }
}

std::string WithCredentials(const std::string& address, const std::string& user, const std::string& password)
{
    const size_t scheme = address.find("://");
    if (user.empty() || scheme == std::string::npos ||
        !(address.rfind("rtsp://", 0) == 0 || address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0)) {
        return address;
    }
    std::string host = address.substr(scheme + 3);
    const size_t at = host.find('@');
    const size_t slash = host.find('/');
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        host = host.substr(at + 1);  // the new credentials replace any in the address
    }
    const QByteArray encodedUser = QUrl::toPercentEncoding(QString::fromStdString(user));
    const QByteArray encodedPassword = QUrl::toPercentEncoding(QString::fromStdString(password));
    std::string credentials = encodedUser.toStdString();
    if (!password.empty()) {
        credentials += ":" + encodedPassword.toStdString();
    }
    return address.substr(0, scheme + 3) + credentials + "@" + host;
}

std::string RedactAddress(const std::string& address)
{
    std::string text = address;
    // scheme://user:password@host: the user part ends at the last '@' before
    // the path, query or next address, as libavformat reads it, so a password
    // holding spaces, quotes, '!' or '@' is hidden whole.
    for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        const size_t start = scheme + 3;
        const size_t limit = std::min({text.find_first_of("/?#", start), text.find("://", start), text.size()});
        const size_t at = limit > start ? text.rfind('@', limit - 1) : std::string::npos;
        if (at == std::string::npos || at < start) {
            continue;
        }
        const size_t colon = text.find(':', start);
        if (colon != std::string::npos && colon < at) {
            text.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // user-pw=password (rtspsrc and friends): quoted to its closing quote, else to the next blank.
    for (size_t key = text.find("-pw="); key != std::string::npos; key = text.find("-pw=", key + 4)) {
        const size_t start = key + 4;
        const bool quoted = start < text.size() && (text[start] == '"' || text[start] == '\'');
        size_t end = std::string::npos;
        if (quoted) {
            for (size_t at = start + 1; at < text.size() && end == std::string::npos; ++at) {
                if (text[at] == '\\') {
                    ++at;
                } else if (text[at] == text[start]) {
                    end = at;
                }
            }
        } else {
            end = text.find_first_of(" \t\n", start);
        }
        const size_t valueStart = quoted ? start + 1 : start;
        const size_t valueEnd = end == std::string::npos ? text.size() : end;
        text.replace(valueStart, valueEnd - valueStart, "***");
    }
    return text;
}

std::string OpenFailureReason(const std::string& error)
{
    const auto has = [&error](const char* part) { return error.find(part) != std::string::npos; };
    if (error.empty()) {
        return {};
    }
    if (has("no element") || has("could not link") || has("syntax error") || has("no appsink") ||
        has("not-linked") || has("Not Negotiated") || has("not negotiated")) {
        return TrText("CameraSources", "视频源描述有误（GStreamer 管道无法建立）");
    }
    if (has("refused") || has("Connection refused")) {
        return TrText("CameraSources", "连接被拒绝（地址或端口不对，或摄像头未开启）");
    }
    if (has("401") || has("Unauthorized") || has("authoriz") || has("403") || has("Forbidden")) {
        return TrText("CameraSources", "用户名或密码不对");
    }
    if (has("404") || has("Not Found") || has("No such file") || has("resolve") || has("Name or service")) {
        return TrText("CameraSources", "找不到该地址");
    }
    if (has("timed out") || has("Timed out") || has("timeout") || has("no answer") || has("Immediate exit")) {
        return TrText("CameraSources", "连接超时（摄像头没有回应）");
    }
    return FillArgs(TrText("CameraSources", "无法打开（%1）"), error);
}

std::vector<CameraSource> ListCameraSources(const AppSettings& settings)
{
    std::vector<CameraSource> sources;
    for (const V4l2Node& node : ListCaptureNodes()) {
        CameraSource source;
        source.name = node.card;
        source.location = node.path;
        source.identity = node.sortKey;
        sources.push_back(std::move(source));
    }
    for (CameraSource& stream : ConfiguredStreams(settings)) {
        sources.push_back(std::move(stream));
    }
    return sources;
}
