# The two commands of the README:
#   make run    builds Velora and starts it
#   make test   checks the C++ formatting, builds everything and runs every suite (ASan+UBSan,
#               TSan, page, end-to-end, installation)
# Both run scripts/bootstrap first, so they work on a fresh Debian 12 machine.
#   make package  builds dist/velora_<version>_amd64.deb and dist/velora-<version>-linux-x86_64.tar.gz
#   make release KEY=...  also signs the archive and writes the update feed (scripts/release)

CMAKE ?= cmake
JOBS ?= $(shell nproc)
# Folder of real-world sample videos for the tests; empty keeps the build's default.
SHARED_MEDIA ?=
CMAKE_TEST_OPTIONS = $(if $(SHARED_MEDIA),-DVELORA_SHARED_MEDIA=$(SHARED_MEDIA))

.PHONY: all bootstrap ui run test test-asan test-tsan test-fuzz fuzz build-fuzz test-ui test-e2e test-install build-e2e build-release package release clean format format-check

all: build-release

bootstrap:
	@scripts/bootstrap

ui: bootstrap
	@cd ui && npm run --silent build

build-release: ui
	@$(CMAKE) -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORA_BUILD_SHELL=ON -DVELORA_BUILD_TESTS=OFF >/dev/null
	@$(CMAKE) --build build -j $(JOBS)

run: build-release
	@./build/velora

test: bootstrap format-check test-asan test-tsan test-fuzz test-ui test-e2e test-install

test-asan: bootstrap
	@$(CMAKE) -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELORA_SANITIZE=address -DVELORA_BUILD_SHELL=OFF $(CMAKE_TEST_OPTIONS) >/dev/null
	@$(CMAKE) --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: bootstrap
	@$(CMAKE) -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELORA_SANITIZE=thread -DVELORA_BUILD_SHELL=OFF $(CMAKE_TEST_OPTIONS) >/dev/null
	@$(CMAKE) --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L threads

# The parsers' fuzz targets (Clang, libFuzzer, ASan+UBSan): a few seconds each in `make test`, a
# million executions each in `make fuzz`.
build-fuzz: bootstrap
	@CXX=clang++-14 CC=clang-14 $(CMAKE) -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELORA_FUZZ=ON -DVELORA_BUILD_SHELL=OFF -DVELORA_BUILD_TESTS=OFF >/dev/null
	@$(CMAKE) --build build-fuzz -j $(JOBS) --target fuzz_targets

test-fuzz: build-fuzz
	@scripts/fuzz build-fuzz smoke

fuzz: build-fuzz
	@scripts/fuzz build-fuzz full

test-ui: bootstrap
	@cd ui && npm run --silent test

build-e2e: ui
	@$(CMAKE) -S . -B build-e2e -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORA_AUTOMATION=ON -DVELORA_BUILD_SHELL=ON -DVELORA_BUILD_TESTS=OFF >/dev/null
	@$(CMAKE) --build build-e2e -j $(JOBS)

test-e2e: build-e2e
	@cd ui && npm run --silent e2e

# Installs the test build into a temporary prefix and unpacks its release archive: layout,
# desktop entry, metainfo, and the installed programs at work.
test-install: build-e2e
	@VELORA_BUILD_DIR=build-e2e node --test src-shell/tests/install/

package: build-release
	@$(CMAKE) --build build --target dist

# Builds, signs and describes a release: make release KEY=/path/to/velora.key (README, "Releasing").
release: bootstrap
	@scripts/release --key "$(KEY)"

format:
	@git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format -i

# Fails, naming the files, when a C++ file differs from what `make format` would make of it.
format-check: bootstrap
	@git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build build-asan build-tsan build-e2e build-fuzz ui/dist dist
