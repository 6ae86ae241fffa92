# Rebuilds every NAME.s19 in SRC as OUT/NAME.bin (the raw image) and
# OUT/NAME.s19 (the normalised S-records), any number of runs at a time:
#
#   make -f examples/parallel.mk -j8 SRC=firmware OUT=images ROMTIDY=/usr/bin/romtidy
#
# romtidy always writes its binary as out.bin in the current directory, so
# two runs in one directory would race for it.  Here each run has a
# directory of its own, and its two files are then moved to the names the
# rule declares; a run that fails moves nothing.  ROMTIDY is a command on
# PATH or an absolute path, since the run starts in that directory.

ROMTIDY ?= romtidy
SRC ?= .
OUT ?= out

ifeq ($(abspath $(SRC)),$(abspath $(OUT)))
$(error OUT must not be SRC: the normalised files would replace their inputs)
endif

images := $(patsubst $(SRC)/%.s19,$(OUT)/%.bin,$(wildcard $(SRC)/*.s19))

all: $(images)

# Both targets come from one run.
$(OUT)/%.bin $(OUT)/%.s19: $(SRC)/%.s19 | $(OUT)
	rm -rf $(OUT)/$*.run && mkdir $(OUT)/$*.run
	cd $(OUT)/$*.run && $(ROMTIDY) $(abspath $<) tidy.s19
	mv $(OUT)/$*.run/tidy.s19 $(OUT)/$*.s19
	mv $(OUT)/$*.run/out.bin $(OUT)/$*.bin
	rmdir $(OUT)/$*.run

$(OUT):
	mkdir -p $@

.PHONY: all
