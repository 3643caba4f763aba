# make example | make test | make test-asan | make fuzz
# Each first installs any missing Debian package listed in .ci/packages.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
CMAKE_FLAGS ?=

.PHONY: packages configure build build-asan example test test-asan bench fuzz clean

packages:
	@bash .ci/install-packages

configure: packages
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-asan: packages
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRV_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Builds the qrv program alone, not the tests and benchmarks, and runs the
# example in examples/, where the script finds its data file.
example: configure
	cmake --build $(BUILD) -j $(JOBS) --target qrv
	cd examples && $(abspath $(BUILD))/cli/qrv travel.qrv

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Benchmarks are built with everything else; this runs them one after another.
bench: build
	for b in $(BUILD)/bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b"; done

# The two libFuzzer targets (clang, with ASan and UBSan), each run for
# FUZZ_SECONDS on a corpus seeded from the script cases. Inputs that make
# a target fail land in $(FUZZ_BUILD)/found-*/; copy them to
# tests/fuzz/regress/<target>/ so ctest replays them.
fuzz:
	@command -v clang++ >/dev/null && ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || \
	  { echo "make fuzz needs clang and libFuzzer: apt-get install clang libfuzzer-14-dev"; exit 1; }
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRV_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_parse_step fuzz_csv_member
	bash tests/fuzz/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
