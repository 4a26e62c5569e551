# The two entry points of the README, plus benchmarks and fuzzing. Each
# target installs what it needs first (`make run` only the editor's
# packages, the others those of the tests and benchmarks too), so a fresh
# Debian 12 machine needs nothing else.

BUILD_DIR ?= build
BENCH_DIR ?= build-bench
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 300
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps build build-only run install uninstall screenshots test bench fuzz fuzz-build fuzz-build-only clean

all: build

deps:
	./scripts/install-deps

# A new build folder is made for the editor alone; the targets that build
# the tests switch them on (build-only), and only they need the test
# packages.
$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_TESTS=OFF

build: deps build-only

# The editor and the libraries it links, nothing else: a first run installs
# only what they need and compiles no tests and no tools it does not need.
run:
	./scripts/install-deps editor
	$(MAKE) --no-print-directory $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestro
	./scripts/run-editor $(BUILD_DIR) $(ARGS)

# The program, its desktop entry, AppStream listing, icons and project file
# type under $(PREFIX), staged under $(DESTDIR) when given (then the
# desktop's caches are left to whoever installs the staged tree). The files
# installed are listed in $(BUILD_DIR)/install_manifest.txt (without the
# DESTDIR), which `make uninstall` reads with the same DESTDIR. Only what is
# installed is built, and the program is installed stripped of its debug
# information.
install: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestro kestro_desktop_files
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip
	[ -n "$(DESTDIR)" ] || ./scripts/refresh-desktop-caches "$(PREFIX)"

uninstall:
	./scripts/uninstall $(BUILD_DIR)/install_manifest.txt "$(DESTDIR)"
	[ -n "$(DESTDIR)" ] || ./scripts/refresh-desktop-caches "$(PREFIX)"

# The README's pictures, docs/screenshot-light.png and -dark.png, written
# by the editor from docs/screenshots.qa (the tests run that script too).
screenshots: build
	./scripts/make-screenshots $(BUILD_DIR)

# The fuzz targets live in a clang build of their own, instrumented
# throughout; it compiles the core and the fuzz targets and links the rest
# of the application from the normal build. The tests run each fuzz target
# briefly with a fixed seed.
$(FUZZ_DIR)/build.ninja:
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRO_FUZZ=ON -DKESTRO_SANITIZE=OFF \
		-DKESTRO_APP_LIBRARY=$(abspath $(BUILD_DIR))/app/libkestro_app.a

fuzz-build: build fuzz-build-only

# Each stage timed, the table printed at the end also when one fails. The
# test groups all run once the builds are done; the benchmark programs are
# built for the other tests' quick run of each.
# A group that finds no tests fails.
CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS) --test-dir
test:
	./scripts/timed-stages \
		"dependencies" "./scripts/install-deps" \
		"build" "$(MAKE) --no-print-directory build-only" \
		"fuzz build" "$(MAKE) --no-print-directory fuzz-build-only" \
		"benchmark build" "cmake --build $(BUILD_DIR) --target kestro_benchmarks -j $(JOBS)" \
		--then "core tests" "$(CTEST) $(BUILD_DIR) -L '^core$$'" \
		"sanitized core tests" "$(CTEST) $(BUILD_DIR) -L '^sanitized$$'" \
		"application tests" "$(CTEST) $(BUILD_DIR) -L '^app$$'" \
		"end-to-end and other tests" "$(CTEST) $(BUILD_DIR) -LE '^(core|sanitized|app)$$'" \
		"fuzz tests" "$(CTEST) $(FUZZ_DIR) -L '^fuzz$$'"

# The build steps without the dependency check, for the timed run. A
# folder made for the editor alone gets its tests here.
build-only: $(BUILD_DIR)/build.ninja
	grep -q '^KESTRO_TESTS:BOOL=ON$$' $(BUILD_DIR)/CMakeCache.txt || cmake -S . -B $(BUILD_DIR) -DKESTRO_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
fuzz-build-only: $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) --target kestro_fuzzers -j $(JOBS)

# Every fuzz target at once for FUZZ_SECONDS, corpora kept between runs in
# $(FUZZ_DIR)/fuzz/corpus.
fuzz: fuzz-build
	./fuzz/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_BENCH=ON -DKESTRO_SANITIZE=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	./scripts/run-benchmarks $(BENCH_DIR)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(FUZZ_DIR)
