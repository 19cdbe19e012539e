#include "server/TrustedProxies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

#include "common/AsciiText.h"
#include "server/RequestParser.h"

namespace halvora {

std::string CanonicalAddress(std::string_view address) {
    // Longest textual IPv6 address with an IPv4 tail, and then some.
    if (address.empty() || address.size() > 45) {
        return {};
    }
    const std::string text(address);
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? std::string(out) : std::string();
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
        return {};
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::copy_n(&v6.s6_addr[12], 4, reinterpret_cast<unsigned char*>(&v4.s_addr));
        return inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? std::string(out) : std::string();
    }
    return inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr ? std::string(out) : std::string();
}

TrustedProxies::TrustedProxies(const std::vector<std::string>& addresses) {
    for (const std::string& given : addresses) {
        std::string address = CanonicalAddress(given);
        if (address.empty()) {
            throw std::invalid_argument("\"" + given + "\" is not an IPv4 or IPv6 address");
        }
        if (!Trusts(address)) {
            addresses_.push_back(std::move(address));
        }
    }
}

bool TrustedProxies::Trusts(std::string_view address) const {
    if (addresses_.empty()) {
        return false;  // every connection asks; most servers trust nobody
    }
    const std::string canonical = CanonicalAddress(address);
    return !canonical.empty() && std::find(addresses_.begin(), addresses_.end(), canonical) != addresses_.end();
}

std::string TrustedProxies::ViewerAddress(const std::string& peer, std::string_view request) const {
    if (!Trusts(peer)) {
        return peer;
    }
    // Each proxy appends the address it was reached from, so the list is read
    // from its end: past our own proxies, the first entry is the viewer.
    std::vector<std::string_view> entries;
    for (std::string_view value : HeaderValues(request, "x-forwarded-for")) {
        while (!value.empty()) {
            const std::size_t comma = value.find(',');
            entries.push_back(TrimBlanks(value.substr(0, comma)));
            value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        }
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const std::string address = CanonicalAddress(*it);
        if (address.empty()) {
            return peer;  // not what a proxy writes: believe nothing further
        }
        if (!Trusts(address)) {
            return address;
        }
    }
    return peer;
}

}  // namespace halvora
