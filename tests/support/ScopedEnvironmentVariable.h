#pragma once

#include <optional>
#include <string>

namespace halvora::test {

// Puts one environment variable back as it was when the object goes. Made
// with a value (or nullptr, to unset), it also sets that value at once.
class ScopedEnvironmentVariable {
public:
    explicit ScopedEnvironmentVariable(const char* name);
    ScopedEnvironmentVariable(const char* name, const char* value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

    // Sets the variable, or unsets it with nullptr, until the object goes.
    void Set(const char* value) const;

private:
    std::string name_;
    std::optional<std::string> old_value_;
};

}  // namespace halvora::test
