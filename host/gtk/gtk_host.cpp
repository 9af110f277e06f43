// Placeholder until the WebKitGTK host lands.
namespace owlore {}
