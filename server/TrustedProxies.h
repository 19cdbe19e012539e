#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvora {

// The reverse proxies (an HTTPS front such as nginx or Caddy) whose
// X-Forwarded-For header the server believes. Behind a proxy every viewer
// arrives from the proxy's address; the header names the viewer. From any
// other peer the header is ignored, so nobody can claim an address by
// sending it.
class TrustedProxies {
public:
    TrustedProxies() = default;
    // Addresses as given (--trusted-proxy, setup.ini); each must be an IPv4 or
    // IPv6 address. Throws std::invalid_argument naming the first that is not.
    explicit TrustedProxies(const std::vector<std::string>& addresses);

    bool empty() const { return addresses_.empty(); }
    bool Trusts(std::string_view address) const;
    // The addresses in their usual written form.
    const std::vector<std::string>& Addresses() const { return addresses_; }

    // The viewer's address for a connection from peer carrying request (its
    // header lines): peer itself unless peer is trusted; then the last
    // X-Forwarded-For entry (over all such lines, in order) that is not
    // itself a trusted proxy. A header that is missing, cut off or holds
    // something other than an address there leaves peer.
    std::string ViewerAddress(const std::string& peer, std::string_view request) const;

private:
    std::vector<std::string> addresses_;
};

// address in its usual written form ("10.1.1.1", "2001:db8::1"); empty when
// it is not an IPv4 or IPv6 address. An IPv4 address written as IPv6
// ("::ffff:10.1.1.1") becomes the IPv4 form, so one viewer has one address.
std::string CanonicalAddress(std::string_view address);

}  // namespace halvora
