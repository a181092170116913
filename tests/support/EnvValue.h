#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets an environment variable (or, with no value, removes it) for the
// lifetime of the object, and puts the previous state back afterwards.
class EnvValue {
public:
    EnvValue(const char* Name, std::optional<std::string> Value) : FName(Name) {
        if (const char* old = std::getenv(Name)) FOld = old;
        if (Value)
            setenv(Name, Value->c_str(), 1);
        else
            unsetenv(Name);
    }
    ~EnvValue() {
        if (FOld)
            setenv(FName, FOld->c_str(), 1);
        else
            unsetenv(FName);
    }
    EnvValue(const EnvValue&) = delete;
    EnvValue& operator=(const EnvValue&) = delete;

private:
    const char* FName;
    std::optional<std::string> FOld;
};
