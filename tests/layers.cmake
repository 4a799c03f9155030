# The layers of the code: every include follows the order of the README's
# layout (scripts/check_layers.py), and the check itself refuses includes
# planted into small trees.
add_test(NAME Layers.IncludesFollowTheOrder
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/check_layers.py ${CMAKE_SOURCE_DIR})
add_test(NAME Layers.CheckRefusesPlantedIncludes
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/layers/check_layers_test.py)
# The main job and the render tool link the core alone: no toolkit, no
# windowing layer, no host stand-in, no plug-in. The same check must find
# both in a program that links the plug-in.
add_test(NAME Layers.ToolsHoldNoToolkitOrHostCode
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/layers/core_only_binary.py
                 $<TARGET_FILE:solvane> $<TARGET_FILE:render_tool>)
add_test(NAME Layers.BinaryCheckFindsToolkitAndHostInThePlugin
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/layers/core_only_binary.py --must-hold
                 $<TARGET_FILE:c4d_test>)
