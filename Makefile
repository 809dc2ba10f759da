# The two everyday commands: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# The build's own sub-makes would each print an "Entering/Leaving directory" pair.
MAKEFLAGS += --no-print-directory

.PHONY: all setup build run run-hipparcos test bench screenshot sample clean test-sanitize test-tsan fuzz soak test-desktop format format-check package test-install

all: build

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the viewer in run/, which holds copies of the sample catalogue and marker file; with
# CATALOGUE=path/to/list (Hipparcos-derived, HYG CSV or Gaia CSV) the list converted instead,
# with the converter options of CONVERT (for example CONVERT="--brightest 200000").
CATALOGUE ?=
CONVERT ?=
run: build
	@scripts/run.sh $(BUILD_DIR) "$(CATALOGUE)" $(CONVERT)

# The same on the 125,982-star Hipparcos-derived list of Debian's kstars-data package.
HIPPARCOS_LIST ?= /usr/share/kstars/stars.dat
run-hipparcos: build
	@scripts/setup.sh kstars-data
	@scripts/run.sh $(BUILD_DIR) "$(HIPPARCOS_LIST)" $(CONVERT)

# Each test is stopped after this many seconds, so a hang fails the run instead of holding it:
# ten to twenty times the slowest test's time on a busy machine, 4 tests at a time (6 s plain,
# 18 s sanitized, 54 s under ThreadSanitizer).
TEST_TIMEOUT ?= 120
test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)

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

# The Debian package, build/starview3d_VERSION_ARCH.deb, with the desktop entry, metainfo, icons
# (drawn from the SVG by rsvg-convert) and manual pages.
package:
	@scripts/setup.sh librsvg2-bin file
	@$(MAKE) build
	@cd $(BUILD_DIR) && cpack -G DEB

# The package as a user gets it: lintian, then installed into a fresh minimal Debian 12 (kept as
# a base in $(INSTALL_TEST_BASE) and copied for each run), started from its desktop entry under
# Xvfb and openbox, and removed again.
INSTALL_TEST_BASE ?= /var/cache/starview3d-test-install
INSTALL_PACKAGES = debootstrap lintian desktop-file-utils appstream man-db librsvg2-bin \
  xvfb openbox xdotool x11-utils imagemagick
test-install: package
	@scripts/setup.sh $(INSTALL_PACKAGES)
	@DESKTOP_DISPLAY="$(DESKTOP_DISPLAY)" scripts/test_install.sh $(BUILD_DIR) $(INSTALL_TEST_BASE)

# What the desktop scripts need: a virtual X server, a window manager, pointer and window tools;
# for the AT-SPI check a D-Bus session, the accessibility bus and Debian's python3-pyatspi.
DESKTOP_PACKAGES = xvfb openbox xdotool x11-utils imagemagick dbus at-spi2-core python3-pyatspi
# The display of their X server: DESKTOP_DISPLAY=:130 takes that one (it must be free), by default
# the first free one from :90. The server is stopped however the run ends.
DESKTOP_DISPLAY ?=

# Starts the viewer under Xvfb and openbox on the sample catalogue and writes docs/screenshot.png.
screenshot: build
	@scripts/setup.sh $(DESKTOP_PACKAGES)
	@DESKTOP_DISPLAY="$(DESKTOP_DISPLAY)" scripts/screenshot.sh $(BUILD_DIR)

# The real program on a virtual desktop with a window manager, checked from outside as a user
# sees it: outer sizes, frames side by side, no layout change on the first click and hover, the
# wheel over the file list, icon and class, the second start, the exit status, and the controls as
# a screen reader reads them through AT-SPI.
test-desktop: build
	@scripts/setup.sh $(DESKTOP_PACKAGES)
	@DESKTOP_DISPLAY="$(DESKTOP_DISPLAY)" scripts/desktop_test.sh $(BUILD_DIR)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer; any report,
# leaks included, fails the test that made it (the test programs also run while building, to
# list their tests).
SANITIZE_DIR ?= build-sanitize
SANITIZE_TEST_TIMEOUT ?= 300
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
test-sanitize: setup
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTARVIEW_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@$(SANITIZER_ENV) cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout $(SANITIZE_TEST_TIMEOUT)

# The whole suite, the windows' and the video encoder's threads included, built with
# ThreadSanitizer in $(TSAN_DIR) and run on several threads: any race report fails the test that
# made it. tests/tsan.supp leaves out what the toolkit's own threads do inside its libraries.
TSAN_DIR ?= build-tsan
TSAN_TEST_TIMEOUT ?= 600
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp
test-tsan: setup
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTARVIEW_TSAN=ON \
	  -DSTARVIEW_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@$(TSAN_ENV) cmake --build $(TSAN_DIR) -j $(JOBS)
	@cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout $(TSAN_TEST_TIMEOUT)

# Runs each libFuzzer target (built with clang in $(FUZZ_DIR)) for FUZZ_SECONDS, all at once.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
fuzz:
	@scripts/setup.sh clang libclang-rt-14-dev
	@fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# The long run: 32,765 entries, 100,000 auto-repeat steps and 10,000 drags through the windows,
# then 10,000 auto-repeat steps on the two-million-line scene of the benchmark, its tour, resets,
# file picks, pictures and a recording, with the peak memory of each stage (at most 500 MB).
soak: build
	@cmake --build $(BUILD_DIR) --target soak_test -j $(JOBS)
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ./tests/soak_test

# One style for the whole tree: clang-format of Debian 12 (version 14), as the set-up script
# installs it, with the checked-in .clang-format.
CLANG_FORMAT ?= clang-format-14
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')
format:
	@scripts/setup.sh clang-format-14
	@$(CLANG_FORMAT) -i $(FORMAT_FILES)
format-check:
	@scripts/setup.sh clang-format-14
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES) && echo "format-check: $(words $(FORMAT_FILES)) files formatted"
