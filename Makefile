# Build, run and test on Debian 12. Each target installs the Debian packages it needs when missing:
# `make run` only what the program needs, `make test` also the test tools and the proxies that the
# tests start.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RUN_PACKAGES := cmake ninja-build g++ make pkg-config libgsm1-dev portaudio19-dev libsamplerate0-dev
TEST_PACKAGES := $(RUN_PACKAGES) python3 libgtest-dev libgmock-dev openssl sox microsocks \
                 dante-server tinyproxy pulseaudio pulseaudio-utils libasound2-plugins
# The demo of `make run` (no configuration beside the program): a private PulseAudio server as the
# sound card, the fake server and a test tone, driven by python3 and sox.
DEMO_PACKAGES := python3 sox pulseaudio pulseaudio-utils libasound2-plugins
FUZZ_PACKAGES := $(RUN_PACKAGES) clang libclang-rt-14-dev
BENCH_PACKAGES := $(RUN_PACKAGES) libbenchmark-dev libgtest-dev $(DEMO_PACKAGES)

# $(call install,<packages>): installs the packages of the list that are missing.
define install
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
endef

.PHONY: deps-run deps-demo deps-test deps-fuzz deps-bench program build run test test-asan test-tsan test-fuzz bench clean

deps-run:
	$(call install,$(RUN_PACKAGES))
deps-demo:
	$(call install,$(DEMO_PACKAGES))
deps-test:
	$(call install,$(TEST_PACKAGES))
deps-fuzz:
	$(call install,$(FUZZ_PACKAGES))
deps-bench:
	$(call install,$(BENCH_PACKAGES))

# The program alone, without the tests.
program: deps-run
	cmake --preset program >/dev/null
	cmake --build --preset program -j $(JOBS)

# With a configuration beside the program it runs that (`run`, logging to its log file); otherwise
# the demo (tools/demo_run.py): the program's `debug` command in the foreground until Ctrl-C.
run: program
	@if [ -f build/vaqconsole.cfg.unix ]; then exec ./build/VaqClientConsole run; fi; \
	$(MAKE) --no-print-directory deps-demo && \
	exec python3 -B tools/demo_run.py --program build/VaqClientConsole

build: deps-test
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default

test-asan: deps-test
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

test-tsan: deps-test
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

test-fuzz: deps-fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz

bench: deps-bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAQ_BUILD_TESTS=OFF -DVAQ_BUILD_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	@set -e; for b in build-bench/bench/bench_*; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then echo "== $$b"; "$$b"; fi; \
	done

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
