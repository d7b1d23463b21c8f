# The two commands of the README: `make demo` and `make test`.
# BUILD may point elsewhere (make test BUILD=/tmp/b) to keep builds apart.
BUILD   ?= build
FW      := $(BUILD)/fw
HOST    := $(BUILD)/host
SANITIZE := $(BUILD)/sanitize
JOBS    ?= $(shell nproc)
CMAKE_G := -G Ninja
PREFIX  ?= /usr/local
# A second firmware build, at another depth, that must match $(FW) byte for byte.
FW_AGAIN := $(BUILD)/reproducible/fw

.PHONY: all fw host demo test sanitize bench install reproducible bootstrap clean

all: fw host

bootstrap:
	@sh scripts/bootstrap

# $(call firmware,<build folder>): configures (log beside the folder) and builds the firmware.
define firmware
	@mkdir -p $(dir $(1))
	@cmake -S . -B $(1) $(CMAKE_G) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake \
	    -DCMAKE_BUILD_TYPE=MinSizeRel > $(1)-configure.log 2>&1 || \
	    { cat $(1)-configure.log; exit 1; }
	@cmake --build $(1) -j $(JOBS)
endef

fw:
	$(call firmware,$(FW))

host:
	@cmake -S . -B $(HOST) $(CMAKE_G) -DHC32_FW_DIR=$(abspath $(FW)) > $(BUILD)/host-configure.log 2>&1 || \
	    { cat $(BUILD)/host-configure.log; exit 1; }
	@cmake --build $(HOST) -j $(JOBS)

$(FW) $(HOST): | $(BUILD)
$(BUILD):
	@mkdir -p $(BUILD)

fw host: | $(BUILD)

reproducible: fw
	$(call firmware,$(FW_AGAIN))
	@sh scripts/compare-builds $(FW) $(FW_AGAIN)

test: bootstrap
	@$(MAKE) --no-print-directory all
	@$(MAKE) --no-print-directory reproducible
	@ctest --test-dir $(HOST) --output-on-failure -j $(JOBS)

# The host side again with AddressSanitizer and UBSan, in its own build
# folder, running the host tests; the firmware build is shared. Any finding
# fails the test that made it; the emulated runs of several minutes
# (LongRun/) are left out, their paths run in the shorter cases. (GCC 12 warns of uninitialised members inside
# libstdc++'s regex when instrumented: a known false alarm, off here only.)
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SANITIZE_CXX_FLAGS := $(SANITIZE_FLAGS) -Wno-maybe-uninitialized
sanitize: bootstrap
	@$(MAKE) --no-print-directory fw
	@cmake -S . -B $(SANITIZE) $(CMAKE_G) -DHC32_FW_DIR=$(abspath $(FW)) \
	    -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_CXX_FLAGS="$(SANITIZE_CXX_FLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" > $(BUILD)/sanitize-configure.log 2>&1 || \
	    { cat $(BUILD)/sanitize-configure.log; exit 1; }
	@cmake --build $(SANITIZE) -j $(JOBS)
	@ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS) -E '^LongRun/'

demo: bootstrap
	@$(MAKE) --no-print-directory all
	@sh scripts/demo $(BUILD)

bench: all
	@$(HOST)/hc32bench --fw $(abspath $(FW))

# Both trees into one prefix (docs/install.md); DESTDIR is honoured as usual.
install: all
	@cmake --install $(FW) --prefix $(abspath $(PREFIX))
	@cmake --install $(HOST) --prefix $(abspath $(PREFIX))

clean:
	rm -rf $(BUILD)
