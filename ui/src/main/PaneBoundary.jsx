// Keeps a failure to draw one pane inside that pane: the pane shows a short
// notice instead, and the window frame, its buttons and the other panes go
// on working. A change of `resetKey` (a new item, a new folder) draws the
// pane afresh.
import { Component } from 'react';

export default class PaneBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { failed: false, resetKey: props.resetKey };
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  static getDerivedStateFromProps(props, state) {
    if (props.resetKey !== state.resetKey) return { failed: false, resetKey: props.resetKey };
    return null;
  }

  componentDidCatch(error) {
    console.error(`The ${this.props.name} could not be drawn:`, error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div
        data-testid="pane-failed"
        style={this.props.style}
        className={`${this.props.className || ''} flex items-center justify-center p-6 text-[13px] text-[#8a8a8a]`}
      >
        This could not be shown.
      </div>
    );
  }
}
