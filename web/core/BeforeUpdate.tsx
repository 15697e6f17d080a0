// The one point React gives between a render and its changes reaching the page is a class
// lifecycle: reads that must see the page as it was (how far a list is from its end before rows
// are added) are made there, not while rendering.
import { Component } from 'react';

export interface BeforeUpdateProps {
  /** Called before each update of the component that draws this one reaches the page. */
  read: () => void;
}

export class BeforeUpdate extends Component<BeforeUpdateProps> {
  override getSnapshotBeforeUpdate(): null {
    this.props.read();
    return null;
  }

  // React asks for this beside getSnapshotBeforeUpdate; there is nothing to do after the update.
  override componentDidUpdate(): void {}

  override render() {
    return null;
  }
}
