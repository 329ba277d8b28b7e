/*
 * proxy_environment.h - proxy settings in the test process's environment
 * for the lifetime of a scope: the given variables ("http_proxy",
 * "all_proxy" ...) name a proxy URL, "no_proxy" and "NO_PROXY" are unset,
 * and everything is put back as it was afterwards. libcurl reads these at
 * each transfer. Used by the HTTP client tests of the gateway and the
 * oxygen-sensor bridge.
 */
#ifndef DVK_PROXY_ENVIRONMENT_H
#define DVK_PROXY_ENVIRONMENT_H

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace dvk_test {

class ProxyEnvironment {
  public:
    ProxyEnvironment(const std::vector<std::string> &names, const std::string &url) {
        for (const std::string &name : names) Set(name, url.c_str());
        Set("no_proxy", nullptr);
        Set("NO_PROXY", nullptr);
    }
    ~ProxyEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }
    ProxyEnvironment(const ProxyEnvironment &) = delete;
    ProxyEnvironment &operator=(const ProxyEnvironment &) = delete;

  private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    void Set(const std::string &name, const char *value) {
        const char *old = getenv(name.c_str());
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        if (value != nullptr)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    std::vector<Saved> saved_;
};

}  // namespace dvk_test

#endif
