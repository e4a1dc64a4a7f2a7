// Starts the front end: the model of the plant, the controller, and the two parts of the page.
import { Model } from './model.js';
import { Controller } from './controller.js';

const controller = new Controller(new Model(), document.getElementById('top'), document.getElementById('main'));
controller.start();
