/*
 * Flattens an error and its causes into one string by following the links, outermost message
 * first.
 */
#include "core/error.hpp"

namespace kestro::core {

std::string ChainedError::display() const {
    std::string out = message_;
    for (const ChainedError* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
        out += ": ";
        out += c->message_;
    }
    return out;
}

}  // namespace kestro::core
