/*
 * Saves one environment variable's value on construction and restores it, or unsets it if it was
 * absent, on destruction.
 */
#include "tests/support/ScopedEnvironmentVariable.h"

#include <stdlib.h>

namespace halvora::test {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name) : name_(name) {
    // Copied, because the string getenv returns may change with later changes to the environment.
    if (const char* old = ::getenv(name)) {
        old_value_ = old;
    }
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const char* value)
    : ScopedEnvironmentVariable(name) {
    Set(value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { Set(old_value_ ? old_value_->c_str() : nullptr); }

void ScopedEnvironmentVariable::Set(const char* value) const {
    if (value != nullptr) {
        ::setenv(name_.c_str(), value, 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace halvora::test
