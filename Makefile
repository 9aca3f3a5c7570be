# Norvak desktop: the README's two commands are `make demo` and `make test`.
BUILD_DIR ?= build
SAN_DIR ?= build-asan
# AddressSanitizer and UndefinedBehaviorSanitizer, stopping at the first error; line tables only and
# -O1 keep its build time in bounds on two cores.
SAN_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: all deps npm configure build sanitizer-build test test-after-build demo bench clean

all: build

deps:
	@bash scripts/install-deps.sh

npm:
	@bash scripts/npm-deps.sh

configure:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: deps npm configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

sanitizer-build: deps npm
	@cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DNORVAK_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SAN_DIR) -j$(JOBS)

# The whole run is timed from here: both builds, then every test.
test:
	@NORVAK_TEST_START=$$(date +%s) $(MAKE) --no-print-directory test-after-build

test-after-build: build sanitizer-build
	@bash scripts/run-tests.sh $(BUILD_DIR) $(SAN_DIR)

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

bench: build
	@bash scripts/run-bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR)
