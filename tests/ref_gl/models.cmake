# Alias and skeletal models and skin files, on files the model writer makes
# and on the real packs, with the real shader code, image registry and back
# end over the recording GL; and a player of the real packs drawn in a view
# on the real driver with no display.
target_sources(test_ref_gl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/test_alias_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_alias_real.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_alias_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_skm_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_skm_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_skin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_skin_real.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_models_headless.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/model_writer.cpp)
