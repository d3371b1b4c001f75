# The two everyday commands: make run, make test. See README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps test-deps bench-deps configure build run test test-sanitize bench soak install package clean

all: build

deps:
	@scripts/install-deps.sh build

test-deps:
	@scripts/install-deps.sh test

bench-deps:
	@scripts/install-deps.sh bench

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)

test: test-deps configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)

# The unit and X tests built with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# in $(SANITIZE_BUILD); the binaries carry their options (cmake/sanitizer_options.cpp), so ctest
# there needs no environment. The Wayland session, the soak run and the package stay out.
# The clipboard flood measures how fast Vizor answers, which the sanitizers slow several times
# over: it runs in make test only. Fewer tests at once than the plain run, for the same reason.
SANITIZE_BUILD ?= build-asan
SANITIZE_JOBS ?= 4
test-sanitize: test-deps
	cmake -S . -B $(SANITIZE_BUILD) -DVIZOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest -LE 'soak|package|wayland' -E 'ClipboardFlood' --output-on-failure --timeout 300 -j $(SANITIZE_JOBS)

# Configures again: the probe is built only once its libraries are installed. The tables go
# to the terminal and to $(BUILD)/bench.md. BENCH_ROUNDS, BENCH_SECONDS, BENCH_IDLE_SECONDS and
# BENCH_CHANGES set how long it runs (bench/compare.sh); BENCH_SECTIONS="x11" runs only those
# sections (bench/run.sh lists them).
bench: bench-deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)
	@bench/run.sh $(BUILD) $(BENCH_SECTIONS)

# Vizor under a session of pointer moves, clicks, resizes and iconify/restore for SOAK_SECONDS
# (ctest runs a 60-second one, labelled soak).
SOAK_SECONDS ?= 600
soak: test-deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target vizor_soak
	VIZOR_SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD)/tests/faults/vizor_soak

# Installs under $(PREFIX); with DESTDIR=/some/dir the files go below that folder instead.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# $(BUILD)/vizor_<version>-1_<arch>.deb; dpkg-shlibdeps (from dpkg-dev, with the test tools)
# works out its dependencies.
package: test-deps configure
	cmake --build $(BUILD) -j $(JOBS) --target package

clean:
	rm -rf $(BUILD)
