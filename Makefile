# The two everyday commands: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all setup build run test bench screenshot sample clean

all: build

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the viewer in run/, which holds copies of the sample catalogue and marker file.
run: build
	@scripts/run.sh $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@scripts/bench.sh $(BUILD_DIR)

# Regenerates the sample catalogue from the shared Hipparcos-derived file and compares it.
SHARED_DATA ?= ../shared/data
sample: build
	@$(BUILD_DIR)/starview_convert --header --max-mag 4.5 --require-parallax \
	  -o $(BUILD_DIR)/StarData.txt $(SHARED_DATA)/hipparcos-stars.dat
	@if cmp -s $(BUILD_DIR)/StarData.txt examples/StarData.txt; then \
	  echo "examples/StarData.txt is up to date"; \
	else cp $(BUILD_DIR)/StarData.txt examples/StarData.txt; \
	  echo "examples/StarData.txt regenerated: it differed (see git diff)"; exit 1; fi

clean:
	rm -rf $(BUILD_DIR) build-* run

# Starts the viewer under Xvfb on the sample catalogue and writes docs/screenshot.png.
screenshot: build
	@scripts/setup.sh xvfb imagemagick x11-utils
	@scripts/screenshot.sh $(BUILD_DIR)
