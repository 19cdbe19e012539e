#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/CMultiThreadList.h"
#include "viewers/CContact.h"

namespace halvora {

// The list of all contacts (the main window's Contacts). It owns its contacts:
// none is removed while the server runs, so a contact pointer taken from it
// stays valid until DestroyAll at shutdown, after the server has closed.
class CContactList : public CMultiThreadList<CContact> {
public:
    CContactList() = default;
    ~CContactList();

    // Appends a contact and takes ownership; returns the stored pointer.
    CContact* Adopt(std::unique_ptr<CContact> contact);

    // The most contacts one address makes through viewer keys; viewers past it
    // share the address's keyless contact, as viewers without a key do. Keys
    // cost nothing to make up, and contacts are kept for the whole run.
    static constexpr int kMaxKeyedViewersPerAddress = 32;

    // The viewer's contact: the first whose Address and ViewerKey are both
    // equal to these, byte for byte (an empty key finds a keyless contact), or
    // null. Takes the list's lock for the walk.
    CContact* FindViewer(std::string_view address, std::string_view key) const;

    // The contact a stream connection of this viewer joins, made when there is
    // none: a keyed viewer takes over an offline keyless contact of its address
    // (its record from the file) before a new guest is made. Call with the
    // list locked, so that two streams opened at once share one contact.
    CContact* ContactForStream(const std::string& address, const std::string& key);

    // True when any contact at this address is blocked: a viewer cannot get
    // round a block with a new key.
    bool IsAddressBlocked(std::string_view address) const;

    // Destroys every contact, front first, under the lock.
    void DestroyAll();

private:
    std::vector<std::unique_ptr<CContact>> owned_;  // guarded by the list's lock
};

}  // namespace halvora
