/*
 * Owns every contact through owned_, while the inherited list holds the same pointers in order, so
 * indices and pointers stay stable until DestroyAll. ContactForStream calls FindViewer, Adopt and
 * itself while already holding the lock, so it relies on the list's lock being taken again by the
 * same thread.
 */
#include "viewers/CContactList.h"

#include <mutex>

namespace halvora {

CContactList::~CContactList() { DestroyAll(); }

CContact* CContactList::Adopt(std::unique_ptr<CContact> contact) {
    std::lock_guard guard(*this);
    CContact* raw = contact.get();
    owned_.push_back(std::move(contact));
    Add(raw);
    return raw;
}

CContact* CContactList::FindViewer(std::string_view address, std::string_view key) const {
    std::lock_guard guard(*this);
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        CContact* c = Items(i);
        if (c->Address == address && c->ViewerKey == key) {
            return c;
        }
    }
    return nullptr;
}

CContact* CContactList::ContactForStream(const std::string& address, const std::string& key) {
    std::lock_guard guard(*this);
    if (CContact* found = FindViewer(address, key)) {
        return found;
    }
    // A keyless viewer never takes over a contact; it gets a new guest when none matched.
    if (!key.empty()) {
        int at_address = 0;
        CContact* unclaimed = nullptr;
        const int count = Count();
        for (int i = 0; i < count; ++i) {
            CContact* c = Items(i);
            if (c->Address != address) {
                continue;
            }
            ++at_address;
            // at_address counts every contact at the address, keyed or not; only the first offline
            // keyless one is taken over.
            if (unclaimed == nullptr && c->ViewerKey.empty() && !c->IsOnline()) {
                unclaimed = c;
            }
        }
        if (unclaimed != nullptr) {
            unclaimed->ViewerKey = key;
            return unclaimed;
        }
        // Example: with 32 contacts already at the address, a new key falls back to the empty key,
        // which finds or makes the keyless contact; the recursive call skips this block.
        if (at_address >= kMaxKeyedViewersPerAddress) {
            return ContactForStream(address, std::string());
        }
    }
    auto guest = std::make_unique<CContact>(CContact::kGuestRegistration, address);
    guest->ViewerKey = key;
    return Adopt(std::move(guest));
}

bool CContactList::IsAddressBlocked(std::string_view address) const {
    std::lock_guard guard(*this);
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        const CContact* c = Items(i);
        if (c->Address == address && c->Blocked) {
            return true;
        }
    }
    return false;
}

void CContactList::DestroyAll() {
    std::lock_guard guard(*this);
    while (Count() > 0) {
        CContact* front = Items(0);
        // The contact leaves the list before its unique_ptr is erased and the contact is
        // destroyed.
        Delete(0);
        for (auto it = owned_.begin(); it != owned_.end(); ++it) {
            if (it->get() == front) {
                owned_.erase(it);
                break;
            }
        }
    }
    owned_.clear();
}

}  // namespace halvora
