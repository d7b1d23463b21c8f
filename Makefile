# The two commands of the README: `make demo` and `make test`.
# BUILD may point elsewhere (make test BUILD=/tmp/b) to keep builds apart.
BUILD   ?= build
FW      := $(BUILD)/fw
HOST    := $(BUILD)/host
SANITIZE := $(BUILD)/sanitize
JOBS    ?= $(shell nproc)
CMAKE_G := -G Ninja

.PHONY: all fw host demo test sanitize bench bootstrap clean

all: fw host

bootstrap:
	@sh scripts/bootstrap

fw:
	@cmake -S . -B $(FW) $(CMAKE_G) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake \
	    -DCMAKE_BUILD_TYPE=MinSizeRel > $(BUILD)/fw-configure.log 2>&1 || \
	    { cat $(BUILD)/fw-configure.log; exit 1; }
	@cmake --build $(FW) -j $(JOBS)

host:
	@cmake -S . -B $(HOST) $(CMAKE_G) -DHC32_FW_DIR=$(abspath $(FW)) > $(BUILD)/host-configure.log 2>&1 || \
	    { cat $(BUILD)/host-configure.log; exit 1; }
	@cmake --build $(HOST) -j $(JOBS)

$(FW) $(HOST): | $(BUILD)
$(BUILD):
	@mkdir -p $(BUILD)

fw host: | $(BUILD)

test: bootstrap
	@$(MAKE) --no-print-directory all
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

clean:
	rm -rf $(BUILD)
