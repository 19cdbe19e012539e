#pragma once

#include <string>

namespace halvora {

// What the server tells its owner. Called on connection and sender threads:
// an implementation hands the work to the main thread with copies of what it
// needs and returns at once; no connection ever waits for the main thread.
class IConnectionHost {
public:
    virtual ~IConnectionHost() = default;

    // The main window is shown (false once closing has begun). While hidden,
    // viewer messages are acknowledged but not passed on and the connections
    // view is not refreshed. Any thread.
    virtual bool IsVisible() const = 0;
    // The set of online contacts may have changed: rebuild the connections view.
    virtual void ConnectionsChanged() = 0;
    // A viewer's chat line, already entered in its contact's history: show it
    // to the operator and echo it to that viewer. The viewer is named by its
    // address and key; its contact is looked up again on the main thread.
    virtual void ViewerSaid(const std::string& line, const std::string& address, const std::string& key) = 0;
};

}  // namespace halvora
