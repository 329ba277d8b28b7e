# bic95x.cmake - the 95x family's sources and tests, included by
# families/CMakeLists.txt: the device (identification, record, commands,
# write hook), the pump configuration, the kinds and encoders, and the
# product data (words and pump patterns) generated from
# data/bic95x_product.tsv into kest_family_data, which bic-sim links too.

target_sources(kest_family_data PRIVATE bic95x_product.cpp bic95x_product_gen.cpp)
target_sources(kest_families PRIVATE
    bic95x.cpp bic95x_errors.cpp bic95x_write.cpp bic95x_encoders.cpp bic95x_pump.cpp
    bic95x_kinds.cpp bic95x_outdoor.cpp bic95x_bms.cpp bic95x_resettable.cpp)
