# The plug-in shell and the host-side code (C4D), with the host SDK's entry
# routine that is compiled into the plug-in (library vlx_plugin).
find_package(CURL REQUIRED)
vlx_area(c4d
  SOURCES
    Platform/host/c4d_plugin_main.cpp
    C4D/biased_spline_gui.cpp
    C4D/biased_spline_widget.cpp
    C4D/c4d_fluid_container.cpp
    C4D/c4d_fluid_container_params.cpp
    C4D/c4d_fluid_container_proxy.cpp
    C4D/interface_loader.cpp
    C4D/c4d_fluid_container_simulation.cpp
    C4D/c4d_lighting.cpp
    C4D/c4d_main.cpp
    C4D/c4d_shaded_volume.cpp
    C4D/c4d_shading_inputs.cpp
    C4D/c4d_util.cpp
    C4D/cache_list_gui.cpp
    C4D/cache_list_widget.cpp
    C4D/container_description.cpp
    C4D/container_messages.cpp
    C4D/container_particles.cpp
    C4D/container_render_info.cpp
    C4D/container_viewport.cpp
    C4D/fluid_node_frame.cpp
    C4D/gradient_display.cpp
    C4D/help_tool.cpp
    C4D/host_services.cpp
    C4D/lib_slv.cpp
    C4D/lib_slv_impl.cpp
    C4D/object_voxelizers.cpp
    C4D/particle_readers.cpp
    C4D/particle_sim_object.cpp
    C4D/plugin_registration.cpp
    C4D/polygon_sim_object.cpp
    C4D/pref_dialog.cpp
    C4D/preview_dialog.cpp
    C4D/preview_tool.cpp
    C4D/progress_dialog.cpp
    C4D/scene_upgrade.cpp
    C4D/simulation_dialog.cpp
    C4D/simulation_start.cpp
    C4D/simulation_thread.cpp
    C4D/simulation_tool.cpp
    C4D/tp_fluid.cpp
    C4D/update_check.cpp
    C4D/update_check_tool.cpp
    C4D/volume_renderer.cpp
    C4D/volume_tag.cpp
    C4D/volume_texture.cpp
    C4D/web_service_request.cpp
    C4D/xpresso_getfluiddata.cpp
  DEPENDS ui curve_editor host io numerics solver sources rendering preview metal_bridge
  LIBS CURL::libcurl ${CMAKE_DL_LIBS}
)
