# The plug-in (C4D), its sources folder by folder in the folders' order,
# with the host SDK's entry routine that is compiled into the plug-in
# (library vlx_plugin).
find_package(CURL REQUIRED)
vlx_area(c4d
  SOURCES
    Platform/host/c4d_plugin_main.cpp
    C4D/common/channel_choice.cpp C4D/common/color_tables.cpp C4D/common/fluid_container_time.cpp
    C4D/common/frame_grid.cpp C4D/common/plugin_registration.cpp C4D/common/scene_walk.cpp
    C4D/interfaces/interface_loader.cpp
    C4D/data_types/biased_spline.cpp C4D/data_types/biased_spline_data.cpp
    C4D/data_types/biased_spline_widget.cpp C4D/data_types/cache_list.cpp C4D/data_types/cache_list_widget.cpp
    C4D/data_types/gradient_display.cpp
    C4D/object/fluid_container.cpp C4D/object/fluid_container_description.cpp
    C4D/object/fluid_container_lookup.cpp C4D/object/fluid_container_messages.cpp
    C4D/object/fluid_container_params.cpp C4D/object/fluid_container_particles.cpp
    C4D/object/fluid_container_proxy.cpp C4D/object/fluid_container_simulation.cpp
    C4D/object/fluid_container_viewport.cpp C4D/object/scene_upgrade.cpp C4D/object/scene_version.cpp
    C4D/tag/volume_tag.cpp
    C4D/run/object_voxelizers.cpp C4D/run/particle_readers.cpp C4D/run/particle_sim_object.cpp
    C4D/run/polygon_sim_object.cpp C4D/run/simulation_thread.cpp C4D/run/volume_texture.cpp
    C4D/video_post/lighting.cpp C4D/video_post/render_checks.cpp C4D/video_post/shaded_volume.cpp
    C4D/video_post/shaded_volume_inputs.cpp C4D/video_post/volume_renderer.cpp
    C4D/drawport/container_render_info.cpp C4D/drawport/drawport_matrices.cpp
    C4D/nodes/fluid_node_frame.cpp C4D/nodes/tp_fluid.cpp C4D/nodes/xpresso_getfluiddata.cpp
    C4D/windows/image_copy.cpp C4D/windows/pref_dialog.cpp C4D/windows/preview_dialog.cpp
    C4D/windows/preview_tool.cpp C4D/windows/progress_dialog.cpp C4D/windows/simulation_dialog.cpp
    C4D/windows/simulation_dialog_start.cpp C4D/windows/simulation_tool.cpp
    C4D/library/lib_slv.cpp C4D/library/lib_slv_impl.cpp
    C4D/shell/help_tool.cpp C4D/shell/host_services.cpp C4D/shell/plugin_shell.cpp C4D/shell/update_check.cpp
    C4D/shell/update_check_tool.cpp C4D/shell/web_service_request.cpp
  DEPENDS ui curve_editor host io numerics solver sources rendering preview metal_bridge
  LIBS CURL::libcurl ${CMAKE_DL_LIBS}
)
