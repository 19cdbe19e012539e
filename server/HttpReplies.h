#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace halvora {

// The fixed texts of the server's replies, built in one place. Every reply is
// HTTP/1.0 200; the one-shot replies end the connection after the body even
// though their headers announce Keep-Alive, which is what the viewer expects.

// "%a, %d %b %Y %H:%M:%S GMT" of the given calendar time, in UTC, with English
// names whatever the locale.
std::string HttpDate(std::time_t when);
std::string HttpDate();

// The HTML page that embeds the viewer applet, telling it the address and port
// the viewer reached us on.
std::string AppletPage(std::string_view local_address, int local_port);
std::string AppletPageHeader(std::string_view date, std::size_t page_length);
std::string ClientJarHeader(std::string_view date, std::size_t jar_size);
// The header of the browser viewer's page (a UTF-8 HTML document), sent as it
// is or gzip-compressed (page_length is then the compressed length). Either
// way it says that the reply depends on the request's Accept-Encoding.
std::string WatchPageHeader(std::string_view date, std::size_t page_length, bool gzip = false);
// The header of an endless stream reply (chat and media streams).
std::string StreamReplyHeader(std::string_view date);
// The bare acknowledgement: exactly these 17 bytes, nothing after them.
inline constexpr std::string_view kEmptyReply = "HTTP/1.0 200 OK\r\n";
// The same acknowledgement as a whole HTTP reply, for a reverse proxy.
inline constexpr std::string_view kProxyEmptyReply = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";

}  // namespace halvora
