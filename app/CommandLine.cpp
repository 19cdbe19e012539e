/*
 * Turns the argument list into a CommandLine. Each option either sets a flag or fills a field of
 * the host options, and numbers are range-checked by ParseInt. The values of --export, --publish
 * and --trusted-proxy are checked with the publish and server helpers before they are kept. An
 * unknown option or a bad value throws std::invalid_argument with a message for the user, and
 * UsageText holds the help text that goes with these options.
 */
#include "app/CommandLine.h"

#include "publish/PublishOutput.h"
#include "publish/StreamExport.h"
#include "server/TrustedProxies.h"

#include <stdexcept>

namespace halvora {
namespace {

// std::stoi stops at the first character that is not part of the number, so the whole text must be
// used: '80x' uses 2 of 3 characters and is refused; its out_of_range and invalid_argument throws
// both become used = 0, giving one message.
int ParseInt(const std::string& option, const std::string& text, int low, int high) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The empty check is needed because stoi("") throws, leaving used = 0, which equals the empty
    // text's size and would otherwise pass as the number 0.
    if (used != text.size() || text.empty() || value < low || value > high) {
        throw std::invalid_argument(option + " needs a number from " + std::to_string(low) + " to " +
                                    std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // value() moves i onto the argument it returns, so the loop's own ++i then lands on the
        // next option; past the end of the list it throws naming the option.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(a + " needs a value");
            }
            return args[++i];
        };
        if (a == "--headless") {
            cl.headless = true;
        } else if (a == "--help" || a == "-h") {
            cl.help = true;
        } else if (a == "--version") {
            cl.version = true;
        } else if (a == "--home") {
            cl.home = value();
        } else if (a == "--port") {
            cl.host.port = ParseInt(a, value(), 0, 65535);
        } else if (a == "--online") {
            cl.host.operator_online = true;
        } else if (a == "--test-tone") {
            cl.host.test_tone = true;
        } else if (a == "--test-pattern") {
            cl.host.test_pattern = true;
        } else if (a == "--camera") {
            cl.host.camera = ParseInt(a, value(), 0, 4);
        } else if (a == "--record") {
            cl.host.record_file = value();
        } else if (a == "--export") {
            // The two calls take the next two arguments in order, input first and then output; the
            // output's extension must be one that ExportFormatFor recognises.
            std::filesystem::path in = value();
            std::filesystem::path out = value();
            if (ExportFormatFor(out).empty()) {
                throw std::invalid_argument(a + " writes .mkv or .mp4 files, not '" + out.string() + "'");
            }
            // optional::emplace replaces any earlier pair, so when --export is given more than
            // once only the last pair is kept.
            cl.export_files.emplace(std::move(in), std::move(out));
        } else if (a == "--publish") {
            const std::string& url = value();
            // The built target is thrown away; the call serves only as validation, and the URL
            // text as given is what is stored.
            PublishTarget::Url(url);  // throws std::invalid_argument with the reason
            cl.host.publish_urls.push_back(url);
        } else if (a == "--hls") {
            cl.host.hls_folder = value();
            // Catches an explicit empty value such as --hls "", which value() alone accepts.
            if (cl.host.hls_folder.empty()) {
                throw std::invalid_argument(a + " needs a folder");
            }
        } else if (a == "--publish-bitrate") {
            cl.host.publish_kbit_per_second = ParseInt(a, value(), 50, 8000);
        } else if (a == "--send") {
            cl.host.send_file = value();
        } else if (a == "--trusted-proxy") {
            const std::string& address = value();
            // An empty result from CanonicalAddress counts as not an address; the text as typed,
            // not its canonical form, is what is stored.
            if (CanonicalAddress(address).empty()) {
                throw std::invalid_argument(a + " needs an IPv4 or IPv6 address, not '" + address + "'");
            }
            cl.host.trusted_proxies.push_back(address);
        } else {
            throw std::invalid_argument("unknown option '" + a + "'");
        }
    }
    return cl;
}

// The text is returned whole for the caller to print; the defaults it names, such as port 80 and
// bitrate 400, are not set by ParseCommandLine itself.
std::string UsageText() {
    return "Usage: halvora [--headless] [options]\n"
           "Broadcasts the live picture, sound and chat to viewers' browsers.\n"
           "Without --headless it opens the operator's window (needs a display).\n"
           "\n"
           "  --headless         run the broadcast server without a window\n"
           "  --online           without a window: report the operator online to the\n"
           "                     viewers' chat (the window has its \"Online\" box)\n"
           "  --home DIR         program folder (setup.ini, contacts.tbl, errors.log);\n"
           "                     default: $HALVORA_HOME, else the executable's folder\n"
           "  --port N           listen on port N for this run (default: PortNumber\n"
           "                     in the codec settings, else 80)\n"
           "  --camera SLOT      start camera slot SLOT (0-4, the SLOT-th device) and\n"
           "                     make it active\n"
           "  --test-pattern     list a synthetic \"Test pattern\" camera after the real ones\n"
           "  --test-tone        take the sound from a steady test tone\n"
           "  --record FILE      record the broadcast into the stream file FILE\n"
           "  --send FILE        send the stream file FILE instead of the live media\n"
           "  --trusted-proxy ADDRESS\n"
           "                     believe X-Forwarded-For from this reverse proxy (an\n"
           "                     HTTPS front); may be repeated; also TrustedProxies=\n"
           "                     in setup.ini\n"
           "  --publish URL      also send the broadcast (H.264 and AAC) to an ingest:\n"
           "                     rtmp://, rtmps:// or srt://; may be repeated\n"
           "  --hls DIR          also write it as HLS (stream.m3u8 and 2 s segments)\n"
           "                     into DIR, for a web server or CDN to serve\n"
           "  --publish-bitrate KBITS\n"
           "                     the published picture's bitrate (default 400)\n"
           "  --export IN.str OUT.mkv|OUT.mp4\n"
           "                     write the stream file IN.str as a video file every\n"
           "                     player opens, then end (no broadcast)\n"
           "  --version          print the version\n"
           "  --help             this text\n"
           "\n"
           "Run fennick once first: it registers the video codec and the default settings.\n";
}

}  // namespace halvora
