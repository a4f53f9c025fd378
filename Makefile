# make run   installs what is missing, builds and starts RuzavedAz
# make test  installs what is missing, builds and runs all tests
# make bench builds the benchmarks and prints every figure beside its anchor
BUILD ?= build/release
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/RuzavedAz

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# Its own build folder, built as the program ships (RelWithDebInfo), so
# that ccache shares the compiles with build/release. Prints a table of
# ratios; no ratio fails anything.
BENCH_BUILD ?= build/bench
bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUZ_BUILD_BENCH=ON $(CMAKE_ARGS) > /dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target ruz_bench
	xvfb-run -a -s "-screen 0 1280x1024x24" $(BENCH_BUILD)/bench/bench_run $(abspath $(BENCH_BUILD)) $(BENCH_FILTER)

clean:
	rm -rf build
