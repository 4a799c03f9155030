#pragma once
// What the frame step asks of the run's simulation object groups: rebuilding
// the groups from the scene, preparing them for the next update, and
// updating their objects after the scene moved. The object-group set of the
// run implements it.
namespace vlx {

class ObjectGroupUpdate {
 public:
  virtual ~ObjectGroupUpdate() = default;
  virtual void build_groups() = 0;
  virtual void prepare_update() = 0;
  virtual void update() = 0;
  // True when a group of the set holds solids (asked by the run's start).
  virtual bool has_solids() const { return false; }
};

}  // namespace vlx
