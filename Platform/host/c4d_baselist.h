#pragma once
// Stand-in of the host SDK: the scene's node classes. GeListNode links nodes
// into ordered trees; BaseList2D adds a name and a parameter container; a
// node of a registered plug-in type carries the plug-in's NodeData, which the
// host allocates through the registered allocator and which is the plug-in
// side of the node. A node owns its children; a node removed from its list
// belongs to the caller.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "c4d_basecontainer.h"

class AliasTrans;
class BaseDocument;
class BaseList2D;
class BaseShader;
class CTrack;
class HyperFile;
class NodeData;

// Bits of a node (BaseList2D::GetBit).
enum : Int32 {
  // An input that a generator has consumed: the generator's cache stands
  // for it.
  BIT_CONTROLOBJECT = 1 << 9,
  // A video post switched off in its render settings.
  BIT_VPDISABLED = 4,
};

// What changed in a node (BaseList2D::SetDirty).
enum class DIRTYFLAGS : Int32 { NONE = 0, MATRIX = 2, DATA = 4 };

// Base types that whole families of node types are instances of.
enum : Int32 { Xbase = 5707 };

// Data types of a description level.
enum : Int32 { DTYPE_NONE = 0, DTYPE_BUTTON = 8 };

// One level of a parameter's id: the parameter's id, its data type and the
// plug-in that made it.
struct DescLevel {
  DescLevel() = default;
  explicit DescLevel(Int32 id_, Int32 dtype_ = DTYPE_NONE, Int32 creator_ = 0)
      : id(id_), dtype(dtype_), creator(creator_) {}
  Int32 id = 0;
  Int32 dtype = DTYPE_NONE;
  Int32 creator = 0;
};

// The id of a parameter in a description: its levels, the parameter itself
// first (sub-parameters of vectors or groups after it).
class DescID {
 public:
  DescID() = default;
  explicit DescID(Int32 id) : levels_{DescLevel(id)} {}
  explicit DescID(const DescLevel& first) : levels_{first} {}
  DescID(const DescLevel& first, const DescLevel& second) : levels_{first, second} {}
  // The first level's id; 0 without levels.
  Int32 GetId() const { return levels_.empty() ? 0 : levels_[0].id; }
  Int32 GetDepth() const { return Int32(levels_.size()); }
  // Level `i` (0 is the first); an empty level beyond the depth.
  const DescLevel& operator[](Int32 i) const {
    static const DescLevel none;
    return i >= 0 && i < GetDepth() ? levels_[size_t(i)] : none;
  }

 private:
  std::vector<DescLevel> levels_;
};

// Keys of a parameter's description settings.
enum : Int32 { DESC_NAME = 1, DESC_SHORT_NAME = 2, DESC_UNIT = 12 };
// Data types of description parameters, and the unit of plain numbers.
enum : Int32 { DTYPE_LONG = 15, DESC_UNIT_LONG = 1718382183 };
// Description properties of a parameter (its entry in a description).
enum : Int32 { DESC_HIDE = 15 };

// A node's description: the resource it was loaded from, one entry (a
// container of description properties) per parameter of the resource, the
// parameters' defaults, and the parameters a plug-in adds. The stand-in's
// resources are the ones that host_stub::define_description named.
class Description {
 public:
  struct Parameter {
    Int32 id = 0;
    Int32 type = 0;
    BaseContainer settings;
    Int32 group = 0;
  };

  // False for an empty name.
  Bool LoadDescription(const String& name);
  // The description resource of a registered node type; false for a type
  // without one.
  Bool LoadDescription(Int32 type);
  const std::string& resource() const { return resource_; }
  BaseContainer& defaults() { return defaults_; }
  // The entry of the parameter (its first level); null when the loaded
  // resource has none.
  BaseContainer* GetParameterI(const DescID& id, void* unused = nullptr);
  // Adds (or replaces) a parameter of data type `type` with its settings
  // under `group`; false when the stand-in is told to refuse.
  Bool SetParameter(const DescID& id, Int32 type, const BaseContainer& settings, const DescID& group) {
    if (refuse_parameters) return false;
    entries_[id.GetId()] = settings;
    for (Parameter& p : parameters_)
      if (p.id == id.GetId()) {
        p = Parameter{id.GetId(), type, settings, group.GetId()};
        return true;
      }
    parameters_.push_back(Parameter{id.GetId(), type, settings, group.GetId()});
    return true;
  }
  const std::vector<Parameter>& parameters() const { return parameters_; }
  bool refuse_parameters = false;

 private:
  std::string resource_;
  BaseContainer defaults_;
  std::map<Int32, BaseContainer> entries_;
  std::vector<Parameter> parameters_;
};

enum class COPYFLAGS { NONE = 0 };
enum class DESCFLAGS_DESC { NONE = 0, LOADED = 2, NEEDDEFAULTVALUE = 0x20 };
inline bool operator&(DESCFLAGS_DESC a, DESCFLAGS_DESC b) { return (int(a) & int(b)) != 0; }
enum class DESCFLAGS_GET { NONE = 0, PARAM_GET = 2 };
enum class DESCFLAGS_SET { NONE = 0, PARAM_SET = 2 };
enum class DESCFLAGS_ENABLE { NONE = 0 };
inline DESCFLAGS_DESC operator|(DESCFLAGS_DESC a, DESCFLAGS_DESC b) { return DESCFLAGS_DESC(int(a) | int(b)); }

class C4DAtom {
 public:
  virtual ~C4DAtom() = default;
  C4DAtom(const C4DAtom&) = delete;
  C4DAtom& operator=(const C4DAtom&) = delete;

  Int32 GetType() const { return type_; }
  // True for the node's own type and the base types it belongs to.
  virtual Bool IsInstanceOf(Int32 id) const { return id == type_; }
  // Sends a message to the node: a node of a plug-in type hands it to its
  // plug-in data; other nodes answer true.
  virtual Bool Message(Int32 type, void* data = nullptr);

 protected:
  explicit C4DAtom(Int32 type) : type_(type) {}

 private:
  Int32 type_;
};

class GeListNode : public C4DAtom {
 public:
  ~GeListNode() override;  // frees the children

  GeListNode* GetNext() const { return next_; }
  GeListNode* GetPred() const { return pred_; }
  // Null for a top-level node of a list.
  GeListNode* GetUp() const;
  GeListNode* GetDown() const { return down_; }
  GeListNode* GetDownLast() const;

  // Each insertion removes the node from where it was first.
  void InsertUnder(GeListNode* parent);
  void InsertUnderLast(GeListNode* parent);
  void InsertBefore(GeListNode* next);
  void InsertAfter(GeListNode* pred);
  void Remove();

  // The document whose lists hold this node; null when it is in none.
  virtual BaseDocument* GetDocument() const;

  Bool Message(Int32 type, void* data = nullptr) override;

  NodeData* GetNodeData() const { return data_.get(); }
  template <class T>
  T* GetNodeData() const {
    return static_cast<T*>(data_.get());
  }

 protected:
  explicit GeListNode(Int32 type) : C4DAtom(type) {}
  void set_node_data(std::unique_ptr<NodeData> data);
  std::unique_ptr<NodeData> take_node_data() { return std::move(data_); }
  // The parent in the list, a list head included.
  GeListNode* list_parent() const { return up_; }

 private:
  friend class GeListHead;
  void link(GeListNode* parent, GeListNode* pred, GeListNode* next);

  GeListNode* up_ = nullptr;
  GeListNode* down_ = nullptr;
  GeListNode* next_ = nullptr;
  GeListNode* pred_ = nullptr;
  std::unique_ptr<NodeData> data_;
};

// The anchor of a list of top-level nodes, held by the node that owns the
// list. GetDown() is the first node.
class GeListHead : public GeListNode {
 public:
  explicit GeListHead(const GeListNode* owner) : GeListNode(0), owner_(owner) {}
  BaseDocument* GetDocument() const override;
  const GeListNode* owner() const { return owner_; }

 private:
  const GeListNode* owner_;
};

class BaseList2D : public GeListNode {
 public:
  ~BaseList2D() override;

  BaseContainer* GetDataInstance() { return &data_; }
  const BaseContainer* GetDataInstance() const { return &data_; }
  BaseContainer GetData() const { return data_; }
  void SetData(const BaseContainer& bc) { data_ = bc; }
  String GetName() const { return name_; }
  void SetName(const String& name) { name_ = name; }

  Bool GetBit(Int32 mask) const { return (bits_ & mask) != 0; }
  void SetBit(Int32 mask) { bits_ |= mask; }
  void DelBit(Int32 mask) { bits_ &= ~mask; }

  // Marks the node changed: each call counts up the node's dirty count of
  // every flag given; GetDirty is the count of one flag.
  void SetDirty(DIRTYFLAGS flags);
  UInt32 GetDirty(DIRTYFLAGS flags) const;

  // The node's shaders (the host keeps a node's shaders in a list of its
  // own); the node owns them.
  BaseShader* GetFirstShader() const;
  // After `pred`, or first when none is given.
  void InsertShader(BaseShader* shader, BaseShader* pred = nullptr);

  // The animation track of a parameter; null when it has none.
  CTrack* FindCTrack(const DescID& id) const;
  // The node takes the track (replacing a track of the same parameter).
  void InsertTrackSorted(CTrack* track);

  // A copy of the node (and what belongs to it), its plug-in data copied
  // through the plug-in's CopyTo; null when that refuses.
  virtual C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const = 0;

 protected:
  explicit BaseList2D(Int32 type);
  // Gives a new node its plug-in data when its type is a registered
  // plug-in; false when the plug-in's Init refuses.
  Bool attach_plugin_data();
  // `node` itself, or null (and the node deleted) when its plug-in refuses.
  template <class T>
  static T* with_plugin_data(T* node) {
    if (node->attach_plugin_data()) return node;
    delete node;
    return nullptr;
  }
  // `copy` itself, or null (and the copy deleted) when copying failed.
  template <class T>
  static T* finished_clone(T* copy, bool ok) {
    if (ok) return copy;
    delete copy;
    return nullptr;
  }
  // Appends clones of the list from `first` on under `parent`, in order;
  // false when a clone fails.
  static Bool clone_list(const GeListNode* first, GeListNode* parent, COPYFLAGS flags, AliasTrans* trn);
  // Copies name, container and plug-in data into `dest`.
  Bool copy_base_to(BaseList2D* dest, COPYFLAGS flags, AliasTrans* trn) const;
  // Runs the plug-in's Free and drops its data; the most derived node class
  // calls it first in its destructor, while the node is still whole.
  void free_plugin_data();

 private:
  // The plug-in data of the node's type, made for it: 0 when the type is no
  // plug-in's, 1 when made, -1 when the allocator failed.
  int make_plugin_data();

  BaseContainer data_;
  String name_;
  Int32 bits_ = 0;
  UInt32 dirty_matrix_ = 0;
  UInt32 dirty_data_ = 0;
  GeListHead shaders_{this};
  std::vector<std::unique_ptr<CTrack>> tracks_;
};

// The plug-in side of a node. Virtual operations in the order of the
// host's table; each default is the host's own behaviour.
class NodeData {
 public:
  virtual ~NodeData() = default;
  // The node this data belongs to.
  BaseList2D* Get() const { return node_; }

  virtual Bool Init(GeListNode* /*node*/) { return true; }
  virtual void Free(GeListNode* /*node*/) {}
  virtual Bool Read(GeListNode* /*node*/, HyperFile* /*hf*/, Int32 /*level*/) { return true; }
  virtual Bool Write(const GeListNode* /*node*/, HyperFile* /*hf*/) const { return true; }
  virtual Bool CopyTo(NodeData* /*dest*/, const GeListNode* /*snode*/, GeListNode* /*dnode*/, COPYFLAGS /*flags*/,
                      AliasTrans* /*trn*/) const {
    return true;
  }
  // The host's default handling of a node message: the stand-in records the
  // message (host_stub::default_messages) and gives the answer set by
  // host_stub::set_default_message_answer (true at first).
  virtual Bool Message(GeListNode* node, Int32 type, void* data);
  virtual void GetBubbleHelp(GeListNode* /*node*/, maxon::String& /*str*/) {}
  virtual Bool GetDDescription(GeListNode* /*node*/, Description* /*description*/, DESCFLAGS_DESC& /*flags*/) { return false; }
  virtual Bool GetDParameter(GeListNode* /*node*/, const DescID& /*id*/, GeData& /*t_data*/, DESCFLAGS_GET& /*flags*/) {
    return true;
  }
  virtual Bool SetDParameter(GeListNode* /*node*/, const DescID& /*id*/, const GeData& /*t_data*/, DESCFLAGS_SET& /*flags*/) {
    return true;
  }
  virtual Bool GetDEnabling(GeListNode* /*node*/, const DescID& /*id*/, const GeData& /*t_data*/, DESCFLAGS_ENABLE /*flags*/,
                            const BaseContainer* /*itemdesc*/) {
    return true;
  }

 private:
  friend class BaseList2D;
  BaseList2D* node_ = nullptr;
};

// The allocator a plug-in hands to the host at registration.
using DataAllocator = NodeData*();

// A link to a node that stays safe when the node goes: it then reads null.
class BaseLink {
 public:
  static BaseLink* Alloc() { return new BaseLink; }
  static void Free(BaseLink*& link) {
    delete link;
    link = nullptr;
  }
  void SetLink(const C4DAtom* node) { target_ = dynamic_cast<const BaseList2D*>(node); }
  // The linked node when it still exists (and, with a document given, lies
  // in that document; a link copied with its document into a clone of it
  // finds the node's copy there); else null.
  BaseList2D* GetLink(const BaseDocument* doc = nullptr) const;
  BaseLink* GetClone() const {
    auto* l = new BaseLink;
    l->target_ = target_;
    return l;
  }

 private:
  const BaseList2D* target_ = nullptr;
};
