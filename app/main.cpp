// The kestro executable.

#include "app/app.hpp"
#include "app/start.hpp"

int main(int argc, char** argv) {
    const auto started = kestro::Clock::now();
    kestro::exit_process(kestro::run_program(argc, argv, started));
}
