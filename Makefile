# The two commands of the README: `make demo` and `make test`.
# BUILD may point elsewhere (make test BUILD=/tmp/b) to keep builds apart.
BUILD   ?= build
FW      := $(BUILD)/fw
HOST    := $(BUILD)/host
JOBS    ?= $(shell nproc)
CMAKE_G := -G Ninja

.PHONY: all fw host demo test bench bootstrap clean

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

demo: bootstrap
	@$(MAKE) --no-print-directory all
	@sh scripts/demo $(BUILD)

bench: all
	@$(HOST)/hc32bench --fw $(abspath $(FW))

clean:
	rm -rf $(BUILD)
