// A node's radio as the World and the front ends see it: a name, a place on
// the air and the notes it made about what it could not model. Whatever a
// test needs beyond this it takes from the concrete model.
#pragma once

#include <string>
#include <vector>

namespace hc32sim {

class Medium;

class Radio {
public:
    virtual ~Radio() = default;
    virtual const std::string& name() const = 0;
    // Joins `medium` under this radio's name.
    virtual void join(Medium& medium) = 0;
    // Sender and receiver id on the medium; -1 before join().
    virtual int medium_id() const = 0;
    // Configurations the model met but does not model, each once.
    virtual const std::vector<std::string>& warnings() const = 0;
};

}  // namespace hc32sim
