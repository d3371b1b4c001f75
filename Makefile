# The two everyday commands: make run, make test. See README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps test-deps configure build run test bench install package clean

all: build

deps:
	@scripts/install-deps.sh build

test-deps:
	@scripts/install-deps.sh test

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

bench: test-deps configure
	cmake --build $(BUILD) -j $(JOBS)
	@bench/run.sh $(BUILD)

# Installs under $(PREFIX); with DESTDIR=/some/dir the files go below that folder instead.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# $(BUILD)/vizor_<version>-1_<arch>.deb; dpkg-shlibdeps (from dpkg-dev, with the test tools)
# works out its dependencies.
package: test-deps configure
	cmake --build $(BUILD) -j $(JOBS) --target package

clean:
	rm -rf $(BUILD)
