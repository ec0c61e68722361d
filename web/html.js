// htm bound to Preact: every screen writes its markup with this tag.
import { h } from 'preact';
import htm from 'htm';

export const html = htm.bind(h);
